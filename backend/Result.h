#pragma once

#include <optional>
#include <string>
#include <utility>

namespace vexo::backend {

// A value, or a short reason why there is none (text unless said otherwise). Used where a
// caller reports the failure (start-up, configuration) instead of throwing.
template<typename T, typename Error = std::string>
class Result {
public:
    static Result success(T value)
    {
        Result result;
        result.m_value = std::move(value);
        return result;
    }
    static Result failure(Error error)
    {
        Result result;
        result.m_error = std::move(error);
        return result;
    }

    explicit operator bool() const { return m_value.has_value(); }
    T& value() { return *m_value; }
    const T& value() const { return *m_value; }
    const Error& error() const { return m_error; }

private:
    Result() = default;

    std::optional<T> m_value {};
    Error m_error {};
};

}

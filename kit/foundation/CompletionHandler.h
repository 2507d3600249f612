#pragma once

#include "kit/foundation/Assertions.h"
#include "kit/foundation/Function.h"

#include <cstddef>
#include <type_traits>
#include <utility>

namespace kit {

template<typename> class CompletionHandler;

// A one-shot completion: move-only, and called exactly once. In builds with ASSERT on, calling
// it a second time, calling an empty one, overwriting an uncalled one, or destroying one that
// holds a function it never called stops the program where that happened. Code that
// legitimately never calls a completion (a request dropped before it started) says so with
// drop(). An empty handler (made from nothing or nullptr) may be destroyed freely.
template<typename Out, typename... In>
class CompletionHandler<Out(In...)> {
public:
    CompletionHandler() = default;
    CompletionHandler(std::nullptr_t) { }

    template<typename Callable>
        requires(!std::is_same_v<std::remove_cvref_t<Callable>, CompletionHandler> && std::is_constructible_v<Function<Out(In...)>, Callable>)
    CompletionHandler(Callable&& callable)
        : m_function(std::forward<Callable>(callable))
    {
    }

    CompletionHandler(CompletionHandler&& other) noexcept
        : m_function(std::exchange(other.m_function, nullptr))
    {
    }

    CompletionHandler& operator=(CompletionHandler&& other) noexcept
    {
        if (this != &other) {
            ASSERT(!m_function);
            m_function = std::exchange(other.m_function, nullptr);
        }
        return *this;
    }

    CompletionHandler(const CompletionHandler&) = delete;
    CompletionHandler& operator=(const CompletionHandler&) = delete;

    ~CompletionHandler()
    {
        // An uncalled completion left someone waiting for ever.
        ASSERT(!m_function);
    }

    // Calls the function and lets go of it; it must not have been called before.
    Out operator()(In... in)
    {
        ASSERT(m_function);
        auto function = std::exchange(m_function, nullptr);
        return function(std::forward<In>(in)...);
    }

    // Lets go of the function without calling it.
    void drop() { m_function = nullptr; }

    explicit operator bool() const { return !!m_function; }

private:
    Function<Out(In...)> m_function;
};

}

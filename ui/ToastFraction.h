#pragma once

namespace vexo {

// A number kept within 0...1: every store is corrected the same way.
// Above 1 becomes 1, then 0 or below becomes 0; NaN fails both tests and is kept as it is.
template<typename T>
class ToastFraction {
public:
    constexpr ToastFraction(T value = 0)
        : m_value(clamped(value))
    {
    }

    constexpr ToastFraction& operator=(T value)
    {
        m_value = clamped(value);
        return *this;
    }

    constexpr operator T() const { return m_value; }
    constexpr T value() const { return m_value; }

    static constexpr T clamped(T value)
    {
        if (value > 1)
            value = 1;
        if (value <= 0)
            value = 0;
        return value;
    }

private:
    T m_value { 0 };
};

}

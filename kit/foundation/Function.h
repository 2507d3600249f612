/*
 * A type-erased, move-only callable: the constructor boxes any fitting invocable in a heap Wrapper
 * reached through a virtual call, and moving a Function moves only its unique_ptr. Calling an
 * empty one trips ASSERT.
 */
#pragma once

#include "kit/foundation/Assertions.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace kit {

template<typename> class Function;

// A move-only std::function: it can hold callables that own move-only state (a
// CompletionHandler, a unique_ptr), which is what queued work usually captures. Empty when
// made from nothing, from nullptr or from an empty std::function.
template<typename Out, typename... In>
class Function<Out(In...)> {
public:
    Function() = default;
    Function(std::nullptr_t) { }

    // Excluding Function itself makes a move use the move constructor instead of wrapping one
    // Function in another.
    template<typename Callable>
        requires(!std::is_same_v<std::remove_cvref_t<Callable>, Function> && std::is_invocable_r_v<Out, std::decay_t<Callable>&, In...>)
    Function(Callable&& callable)
    {
        // A callable that tests false, such as a null function pointer or an empty std::function,
        // leaves this Function empty.
        if constexpr (std::is_constructible_v<bool, const std::decay_t<Callable>&>) {
            if (!static_cast<bool>(callable))
                return;
        }
        m_wrapper = std::make_unique<Wrapper<std::decay_t<Callable>>>(std::forward<Callable>(callable));
    }

    Function(Function&&) noexcept = default;
    Function& operator=(Function&&) noexcept = default;
    Function& operator=(std::nullptr_t)
    {
        m_wrapper = nullptr;
        return *this;
    }

    Out operator()(In... in) const
    {
        ASSERT(m_wrapper);
        return m_wrapper->call(std::forward<In>(in)...);
    }

    explicit operator bool() const { return !!m_wrapper; }

private:
    struct WrapperBase {
        virtual ~WrapperBase() = default;
        virtual Out call(In...) = 0;
    };

    template<typename Callable>
    struct Wrapper final : WrapperBase {
        template<typename Argument>
        explicit Wrapper(Argument&& argument)
            : callable(std::forward<Argument>(argument))
        {
        }
        // std::invoke also accepts pointers to members.
        Out call(In... in) final { return std::invoke(callable, std::forward<In>(in)...); }
        Callable callable;
    };

    std::unique_ptr<WrapperBase> m_wrapper;
};

}

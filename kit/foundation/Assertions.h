#pragma once

// ASSERT states a rule that holds in correct code: a thread rule or a precondition. It is
// checked in debug and sanitizer builds and compiles to nothing in release builds, where the
// expression is not evaluated. RELEASE_ASSERT is checked in every build, for rules whose
// breach would otherwise end in a deadlock or in memory corruption. A failed check prints
// where it failed and what it checked, then aborts at the call that broke the rule.

#if !defined(NDEBUG) || defined(VEXO_SANITIZE)
#define ASSERT_ENABLED 1
#else
#define ASSERT_ENABLED 0
#endif

namespace kit {

[[noreturn]] void assertionFailed(const char* file, int line, const char* function, const char* expression);

}

#define RELEASE_ASSERT(expression)                                                         \
    do {                                                                                   \
        if (!static_cast<bool>(expression)) [[unlikely]]                                   \
            ::kit::assertionFailed(__FILE__, __LINE__, __PRETTY_FUNCTION__, #expression); \
    } while (0)

#if ASSERT_ENABLED
#define ASSERT(expression) RELEASE_ASSERT(expression)
#else
#define ASSERT(expression) ((void)0)
#endif

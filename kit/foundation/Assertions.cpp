/*
 * Reports a failed check on stderr, flushing it so the message is out before abort ends the
 * process.
 */
#include "kit/foundation/Assertions.h"

#include <cstdio>
#include <cstdlib>

namespace kit {

void assertionFailed(const char* file, int line, const char* function, const char* expression)
{
    std::fprintf(stderr, "%s:%d: ASSERTION FAILED: %s\n    in %s\n", file, line, expression, function);
    std::fflush(stderr);
    std::abort();
}

}

/*
 * Makes and checks the service's random names: 16 bytes from getrandom written as lower-case hex,
 * and a format check of length and digit set.
 */
#include "backend/RandomName.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>

namespace vexo::backend {

std::string RandomName::generate()
{
    unsigned char bytes[length / 2];
    size_t filled = 0;
    // getrandom may return fewer bytes than asked or fail with EINTR, so the loop goes on until
    // all 16 bytes are filled.
    while (filled < sizeof bytes) {
        const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // Without a working CSPRNG no name would be safe to hand out.
            std::perror("getrandom");
            std::abort();
        }
        filled += static_cast<size_t>(got);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string name(length, '0');
    for (size_t index = 0; index < sizeof bytes; ++index) {
        // High nibble first: the byte 0xA7 becomes "a7".
        name[2 * index] = digits[bytes[index] >> 4];
        name[2 * index + 1] = digits[bytes[index] & 0xF];
    }
    return name;
}

bool RandomName::isValid(std::string_view name)
{
    if (name.size() != length)
        return false;
    for (const char c : name) {
        // Upper-case hex is refused, so each name has exactly one accepted spelling.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

}

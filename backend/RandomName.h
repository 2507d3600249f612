#pragma once

#include <string>
#include <string_view>

namespace vexo::backend {

// The names the service hands out (public image names and removal names): 128 bits from the
// kernel's CSPRNG, written as 32 lower-case hex digits.
class RandomName {
public:
    static constexpr size_t length = 32;

    static std::string generate();
    // True only for exactly 32 lower-case hex digits; checked before a name reaches any file
    // or database access.
    static bool isValid(std::string_view name);
};

}

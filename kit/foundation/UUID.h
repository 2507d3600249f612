#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kit {

class UUID {
public:
    // A random (version 4) UUID from the system's random source.
    static UUID random();
    static std::optional<UUID> fromString(std::string_view text);

    // Upper-case hex in 8-4-4-4-12 groups.
    std::string uuidString() const;
    bool operator==(const UUID&) const = default;

private:
    std::array<uint8_t, 16> m_bytes {};
};

}

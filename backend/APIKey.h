#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace vexo::backend {

// The configured API key, kept as its SHA-256 digest. A candidate is hashed the same way and
// the two digests compared in constant time, so neither the key's bytes nor its length leak
// through timing.
class APIKey {
public:
    explicit APIKey(std::string_view key);

    bool matches(std::string_view candidate) const;

private:
    using Digest = std::array<unsigned char, 32>;
    static std::optional<Digest> digest(std::string_view text);

    std::optional<Digest> m_digest {};
};

}

/*
 * Makes, parses and prints 16-byte UUIDs. random() fills the bytes from getrandom, falls back to
 * std::random_device, then sets the version and variant bits; fromString and uuidString convert
 * between the bytes and the 36-character hyphenated hex form.
 */
#include "kit/foundation/UUID.h"

#include "kit/foundation/PercentEncoding.h"

#include <sys/random.h>

#include <random>

namespace kit {

UUID UUID::random()
{
    UUID uuid;
    size_t filled = 0;
    // getrandom may return fewer bytes than asked, so it is called until all 16 are filled; an
    // error or zero return stops the loop.
    while (filled < uuid.m_bytes.size()) {
        const auto got = getrandom(uuid.m_bytes.data() + filled, uuid.m_bytes.size() - filled, 0);
        if (got <= 0)
            break;
        filled += static_cast<size_t>(got);
    }
    // On any shortfall all 16 bytes are replaced, each from the low 8 bits of a random_device
    // draw.
    if (filled < uuid.m_bytes.size()) {
        std::random_device device;
        for (auto& byte : uuid.m_bytes)
            byte = static_cast<uint8_t>(device());
    }
    // The high nibble of byte 6 becomes 4 (the version); the top two bits of byte 8 become 10 (the
    // variant).
    uuid.m_bytes[6] = (uuid.m_bytes[6] & 0x0F) | 0x40;
    uuid.m_bytes[8] = (uuid.m_bytes[8] & 0x3F) | 0x80;
    return uuid;
}

std::optional<UUID> UUID::fromString(std::string_view text)
{
    if (text.size() != 36)
        return std::nullopt;
    UUID uuid;
    size_t byte = 0;
    for (size_t i = 0; i < text.size();) {
        // Hyphens must sit at positions 8, 13, 18 and 23; the other 32 characters pair up into 16
        // bytes.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        const int high = hexDigitValue(text[i]);
        const int low = i + 1 < text.size() ? hexDigitValue(text[i + 1]) : -1;
        if (high < 0 || low < 0)
            return std::nullopt;
        uuid.m_bytes[byte++] = static_cast<uint8_t>(high * 16 + low);
        i += 2;
    }
    return uuid;
}

std::string UUID::uuidString() const
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < m_bytes.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 digit groups.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text.push_back('-');
        text.push_back(digits[m_bytes[i] >> 4]);
        text.push_back(digits[m_bytes[i] & 0xF]);
    }
    return text;
}

}

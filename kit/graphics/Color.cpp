/*
 * Looks up named colours in a table built once on the first call, and parses hex colour strings
 * into Color. Both return nullopt for an unknown name or malformed text. The table's keys match
 * the names of Color's factory functions, except that "white" and "red" map to whiteColor() and
 * red_().
 */
#include "kit/graphics/Color.h"

#include <map>

namespace kit {

std::optional<Color> Color::system(std::string_view name)
{
    // A function-local static, so it is built once and thread-safely on the first call.
    // std::less<> lets find() take a string_view without building a std::string.
    static const std::map<std::string, Color, std::less<>> colors {
        { "black", black() },
        { "white", whiteColor() },
        { "clear", clear() },
        { "lightGray", lightGray() },
        { "darkGray", darkGray() },
        { "gray", gray() },
        { "red", red_() },
        { "systemBackground", systemBackground() },
        { "secondarySystemBackground", secondarySystemBackground() },
        { "systemGroupedBackground", systemGroupedBackground() },
        { "secondarySystemGroupedBackground", secondarySystemGroupedBackground() },
        { "label", label() },
        { "secondaryLabel", secondaryLabel() },
        { "systemGray", systemGray() },
        { "systemGray5", systemGray5() },
        { "separator", separator() },
        { "systemBlue", systemBlue() },
        { "systemRed", systemRed() },
    };
    // The match is exact and case-sensitive, so "SystemBlue" or "systemblue" finds nothing.
    const auto it = colors.find(name);
    if (it == colors.end())
        return std::nullopt;
    return it->second;
}

std::optional<Color> Color::fromHex(std::string_view hex)
{
    // One leading '#' is optional, so "#ff0000" and "ff0000" parse alike. "##ff0000" still has 7
    // characters after the strip and fails the length check.
    if (hex.starts_with('#'))
        hex.remove_prefix(1);
    if (hex.size() != 6 && hex.size() != 8)
        return std::nullopt;
    // Reads the two hex digits at index into 0...255, taking upper or lower case, or returns -1 on
    // any other character. Example: "7F" gives 7 * 16 + 15 = 127.
    auto component = [&](size_t index) -> int {
        int value = 0;
        for (size_t i = index; i < index + 2; ++i) {
            const char c = hex[i];
            value *= 16;
            if (c >= '0' && c <= '9')
                value += c - '0';
            else if (c >= 'a' && c <= 'f')
                value += c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                value += c - 'A' + 10;
            else
                return -1;
        }
        return value;
    };
    const int r = component(0), g = component(2), b = component(4);
    // Six digits mean opaque. With eight, "#FF000080" gives alpha 128 / 255, about 0.502.
    const int a = hex.size() == 8 ? component(6) : 255;
    if (r < 0 || g < 0 || b < 0 || a < 0)
        return std::nullopt;
    // Each byte maps linearly onto 0...1, so "00" gives 0 and "FF" gives 1.
    return Color { r / 255.0, g / 255.0, b / 255.0, a / 255.0 };
}

}

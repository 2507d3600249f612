/*
 * Percent-encoding and form-encoding (application/x-www-form-urlencoded) helpers for UTF-8 text. A
 * CharacterSet decides which code points percentEncode copies as they are; every other byte
 * becomes "%XX" with upper-case hex. Decoding goes the other way through percentDecode, which also
 * requires the decoded bytes to be valid UTF-8. Form decoding first turns "+" into spaces and then
 * reuses percentDecode, and the form body helpers split or join "&"-separated "name=value" fields.
 */
#include "kit/foundation/PercentEncoding.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace kit {

namespace {

// Indexed by a nibble (0 to 15), so each escape uses upper-case digits: byte 0xE9 becomes "%E9".
constexpr char hexDigits[] = "0123456789ABCDEF";

void appendEscaped(std::string& out, unsigned char byte)
{
    out.push_back('%');
    out.push_back(hexDigits[byte >> 4]);
    out.push_back(hexDigits[byte & 0xF]);
}

// One flag per ASCII code (0 to 127); bytes of 128 and above in `characters` are ignored, so an
// ASCII set can never admit a non-ASCII code point.
std::vector<bool> asciiTable(std::string_view characters)
{
    std::vector<bool> table(128, false);
    for (char c : characters)
        if (static_cast<unsigned char>(c) < 128)
            table[static_cast<unsigned char>(c)] = true;
    return table;
}

constexpr std::string_view alphaDigit = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

}

CharacterSet::CharacterSet(Kind kind, std::vector<bool> ascii)
    : m_kind(kind)
    , m_ascii(std::move(ascii))
{
}

const CharacterSet& CharacterSet::alphanumerics()
{
    // The Unicode kind never reads the ASCII table, so it is left empty.
    static const CharacterSet set(Kind::Unicode, {});
    return set;
}

const CharacterSet& CharacterSet::urlUnreserved()
{
    static const CharacterSet set = ascii(std::string(alphaDigit) + "-._~");
    return set;
}

const CharacterSet& CharacterSet::urlQueryAllowed()
{
    static const CharacterSet set = ascii(std::string(alphaDigit) + "-._~!$&'()*+,;=:@/?");
    return set;
}

CharacterSet CharacterSet::ascii(std::string_view characters)
{
    return CharacterSet(Kind::Ascii, asciiTable(characters));
}

bool CharacterSet::contains(char32_t codePoint) const
{
    // An ASCII set rejects every code point from 128 up before indexing, which keeps the index
    // inside the 128-entry table.
    if (m_kind == Kind::Ascii)
        return codePoint < 128 && m_ascii[codePoint];
    // The general-category mask of the code point is tested against letters, marks and numbers, so
    // "é" or "٣" counts as alphanumeric.
    const auto mask = U_GET_GC_MASK(static_cast<UChar32>(codePoint));
    return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

std::string percentEncode(std::string_view utf8, const CharacterSet& allowed)
{
    std::string out;
    out.reserve(utf8.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto length = static_cast<int32_t>(utf8.size());
    int32_t index = 0;
    // Works one code point at a time so that an allowed multi-byte character is copied whole, or
    // else all of its bytes are escaped.
    while (index < length) {
        const int32_t start = index;
        UChar32 codePoint = 0;
        // For an ill-formed sequence U8_NEXT yields a negative code point and still moves past the
        // bad bytes, so those bytes are escaped one by one rather than copied.
        U8_NEXT(bytes, index, length, codePoint);
        if (codePoint >= 0 && allowed.contains(static_cast<char32_t>(codePoint))) {
            out.append(utf8.substr(start, index - start));
            continue;
        }
        for (int32_t i = start; i < index; ++i)
            appendEscaped(out, bytes[i]);
    }
    return out;
}

std::optional<std::string> percentDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Needs two characters after "%": "ab%4" fails here, while "ab%41" decodes to "abA".
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = hexDigitValue(text[i + 1]);
        const int low = hexDigitValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // Each escape becomes one byte; multi-byte characters come from consecutive escapes, so
        // whether they form valid UTF-8 is only known once the whole text is decoded.
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    if (!isValidUTF8(out))
        return std::nullopt;
    return out;
}

std::string formURLEncode(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (unsigned char c : value) {
        // Only ASCII letters, digits and "-", ".", "_", "*" pass; "~" is escaped here, and a space
        // is handled on the next branch before the general escape.
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '*')
            out.push_back(static_cast<char>(c));
        else if (c == ' ')
            out.push_back('+');
        else
            appendEscaped(out, c);
    }
    return out;
}

std::optional<std::string> formURLDecode(std::string_view value)
{
    // "+" is replaced before decoding, so an escaped plus survives: "a+b%2B" decodes to "a b+".
    std::string plus(value);
    for (char& c : plus)
        if (c == '+')
            c = ' ';
    return percentDecode(plus);
}

std::string formURLEncodedBody(const std::vector<std::pair<std::string, std::string>>& fields)
{
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty())
            body.push_back('&');
        body += formURLEncode(name);
        body.push_back('=');
        body += formURLEncode(value);
    }
    return body;
}

std::optional<std::vector<std::pair<std::string, std::string>>> parseFormURLEncoded(std::string_view body)
{
    std::vector<std::pair<std::string, std::string>> fields;
    size_t start = 0;
    // Runs while `start` is at most the size so that the text after the last "&" is read; an empty
    // body yields no fields, and empty fields from "&&" or a trailing "&" are skipped.
    while (start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string_view::npos)
            end = body.size();
        const auto field = body.substr(start, end - start);
        if (!field.empty()) {
            const auto equals = field.find('=');
            auto name = formURLDecode(field.substr(0, equals));
            // With no "=" the value is empty: "flag&x=1" gives ("flag", "") and ("x", "1").
            auto value = equals == std::string_view::npos ? std::optional<std::string>("") : formURLDecode(field.substr(equals + 1));
            if (!name || !value)
                return std::nullopt;
            fields.emplace_back(std::move(*name), std::move(*value));
        }
        start = end + 1;
    }
    return fields;
}

bool isValidUTF8(std::string_view bytes)
{
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    int32_t index = 0;
    while (index < length) {
        UChar32 codePoint = 0;
        U8_NEXT(data, index, length, codePoint);
        if (codePoint < 0)
            return false;
    }
    return true;
}

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}

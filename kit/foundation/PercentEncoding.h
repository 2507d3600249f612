#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

// The set of characters that percent-encoding leaves alone. Everything else is
// written as "%" and two upper-case hex digits per UTF-8 byte.
class CharacterSet {
public:
    // Unicode general categories L (letters), M (marks) and N (numbers).
    static const CharacterSet& alphanumerics();
    // RFC 3986 unreserved characters: ALPHA DIGIT "-" "." "_" "~".
    static const CharacterSet& urlUnreserved();
    // Characters allowed unescaped in a URL query.
    static const CharacterSet& urlQueryAllowed();
    // A set made of the given ASCII characters.
    static CharacterSet ascii(std::string_view characters);

    bool contains(char32_t codePoint) const;

private:
    enum class Kind { Unicode, Ascii };
    CharacterSet(Kind kind, std::vector<bool> ascii);

    Kind m_kind { Kind::Ascii };
    std::vector<bool> m_ascii;
};

std::string percentEncode(std::string_view utf8, const CharacterSet& allowed);

// Decodes every "%XX" escape once. Fails on an escape that is not "%" followed by two hex
// digits, and when the decoded bytes are not valid UTF-8.
std::optional<std::string> percentDecode(std::string_view text);

// application/x-www-form-urlencoded: unreserved characters and "*" stay, a space becomes "+",
// every other byte becomes "%XX".
std::string formURLEncode(std::string_view value);
// The reverse: "+" becomes a space, then escapes are decoded. Fails on a malformed escape.
std::optional<std::string> formURLDecode(std::string_view value);

// Builds "k1=v1&k2=v2" with every name and value form-encoded, in the given order.
std::string formURLEncodedBody(const std::vector<std::pair<std::string, std::string>>& fields);

// Splits a form body into its fields, in order; a field without "=" has an empty value.
// Fails when any name or value has a malformed escape.
std::optional<std::vector<std::pair<std::string, std::string>>> parseFormURLEncoded(std::string_view body);

bool isValidUTF8(std::string_view bytes);

// The value of a hexadecimal digit (either case), or -1 for any other character.
int hexDigitValue(char c);

}

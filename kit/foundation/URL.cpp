/*
 * Parses URL text into scheme, user, password, host, port, path, query and fragment, keeping the
 * parts still percent-encoded and the whole text as given. The strict fromString accepts only
 * ASCII URL characters with well-formed escapes. The lenient overload first rewrites non-ASCII
 * text by escaping its bytes and converting a non-ASCII host with UTS #46, then passes the result
 * to the strict parser. URLComponents copies the parsed parts into editable fields, turns the
 * query into name/value items and back, and rebuilds a URL by joining the parts and parsing the
 * result again. fileURL and appendingPath also build text and go through the same parser.
 */
#include "kit/foundation/URL.h"

#include "kit/foundation/PercentEncoding.h"

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <memory>

namespace kit {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return hexDigitValue(c) >= 0; }

// Characters that may appear literally somewhere in a URL: unreserved, reserved and "%".
bool isURLCharacter(char c)
{
    if (isAlpha(c) || isDigit(c))
        return true;
    switch (c) {
    case '-': case '.': case '_': case '~':
    case ':': case '/': case '?': case '#': case '[': case ']': case '@':
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
    case '%':
        return true;
    default:
        return false;
    }
}

bool hasValidEscapes(std::string_view text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%')
            continue;
        // Requires exactly two hex digits after every "%": "%zz" and a "%" in the last two
        // positions both fail.
        if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))
            return false;
        i += 2;
    }
    return true;
}

bool isValidScheme(std::string_view scheme)
{
    // The scheme must start with a letter; "http", "svn+ssh" and "a.b-c" pass, "1http" does not.
    if (scheme.empty() || !isAlpha(scheme.front()))
        return false;
    return std::all_of(scheme.begin(), scheme.end(), [](char c) { return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; });
}

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

bool isASCII(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Valid UTF-8 without controls, blanks or invisible format characters anywhere (they would
// hide what an address really is).
bool hasOnlyVisibleCharacters(std::string_view text)
{
    // U8_NEXT works with 32-bit indices, so a longer text is refused before any index could
    // overflow.
    if (text.size() > static_cast<size_t>(INT32_MAX))
        return false;
    for (int32_t i = 0; i < static_cast<int32_t>(text.size());) {
        UChar32 c = 0;
        U8_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
        if (c < 0)
            return false;
        // Controls, format characters such as zero-width joiners, and space, line or paragraph
        // separators all cause rejection.
        switch (u_charType(c)) {
        case U_CONTROL_CHAR: case U_FORMAT_CHAR: case U_SPACE_SEPARATOR: case U_LINE_SEPARATOR: case U_PARAGRAPH_SEPARATOR:
            return false;
        default:
            break;
        }
    }
    return true;
}

// Every byte of a non-ASCII character as a "%XX" escape; ASCII stays as it is.
std::string escapingNonASCII(std::string_view text)
{
    // An existing "%" is ASCII and is kept, so escapes already in the text pass through unchanged.
    constexpr char hexDigits[] = "0123456789ABCDEF";
    std::string escaped;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            escaped.push_back(c);
            continue;
        }
        escaped.push_back('%');
        escaped.push_back(hexDigits[byte >> 4]);
        escaped.push_back(hexDigits[byte & 0xF]);
    }
    return escaped;
}

// A host name's ASCII form as browsers look it up (UTS #46, non-transitional, with the bidi
// and joiner checks; hyphen placement is not checked). Only letters, digits, "-", "." and "_"
// may come out, so a mapped character can never end the host early (a full-width "/").
std::optional<std::string> asciiHostName(std::string_view host)
{
    struct Closer {
        void operator()(UIDNA* idna) const { uidna_close(idna); }
    };
    // Opened once and shared by every call; if opening fails the handle is null and every
    // non-ASCII host is refused.
    static const std::unique_ptr<UIDNA, Closer> idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UIDNA, Closer> opened { uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status) };
        return U_SUCCESS(status) ? std::move(opened) : nullptr;
    }();
    if (!idna || host.empty() || host.size() > 1024)
        return std::nullopt;
    // Only hyphen placement errors are tolerated; any other UTS #46 error refuses the host.
    constexpr uint32_t ignoredErrors = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    // Sized for the longest form conversion can produce; a result that does not fit fails through
    // the status check below.
    std::string ascii(host.size() * 4 + 64, '\0');
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const auto length = uidna_nameToASCII_UTF8(idna.get(), host.data(), static_cast<int32_t>(host.size()), ascii.data(), static_cast<int32_t>(ascii.size()), &info, &status);
    if (U_FAILURE(status) || (info.errors & ~ignoredErrors) || length <= 0)
        return std::nullopt;
    ascii.resize(static_cast<size_t>(length));
    // Checked after conversion, so a character that maps to a delimiter such as "/" or ":" refuses
    // the whole host.
    const bool plain = std::all_of(ascii.begin(), ascii.end(), [](char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_'; });
    return plain ? std::optional(ascii) : std::nullopt;
}

}

std::optional<URL> URL::fromString(std::string_view text, bool encodingInvalidCharacters)
{
    // ASCII text, or a call without encoding, goes straight to the strict parser, which rejects
    // any non-ASCII byte.
    if (!encodingInvalidCharacters || isASCII(text))
        return fromString(text);
    if (!hasOnlyVisibleCharacters(text))
        return std::nullopt;
    // The scheme and the delimiters are ASCII, so they are found byte by byte in UTF-8.
    std::string written;
    std::string_view rest = text;
    const auto schemeEnd = rest.find_first_of(":/?#");
    // Splits off the scheme the same way the strict parser does, so both agree on where it ends.
    if (schemeEnd != std::string_view::npos && rest[schemeEnd] == ':' && isValidScheme(rest.substr(0, schemeEnd))) {
        written = std::string(rest.substr(0, schemeEnd + 1));
        rest.remove_prefix(schemeEnd + 1);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
        std::string_view authority = rest.substr(0, authorityEnd);
        rest.remove_prefix(authorityEnd);
        written += "//";
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
            // User information keeps its ASCII and has only its non-ASCII bytes escaped, up to and
            // including the last "@".
            written += escapingNonASCII(authority.substr(0, at + 1));
            authority.remove_prefix(at + 1);
        }
        std::string_view host = authority;
        std::string_view port;
        // For a host not in brackets the port keeps its colon here, so "bücher.example:8080"
        // becomes the converted host followed by ":8080".
        if (const auto colon = authority.rfind(':'); colon != std::string_view::npos && !authority.starts_with('[')) {
            host = authority.substr(0, colon);
            port = authority.substr(colon);
        }
        if (isASCII(host)) {
            written += host;
        } else {
            const auto ascii = asciiHostName(host);
            if (!ascii)
                return std::nullopt;
            written += *ascii;
        }
        written += port;
    }
    // Path, query and fragment only have their non-ASCII bytes escaped; the strict parser then
    // checks everything else.
    written += escapingNonASCII(rest);
    return fromString(written);
}

std::optional<URL> URL::fromString(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    // Every byte must be an ASCII URL character, so spaces, controls and non-ASCII bytes are
    // refused, and each "%" must start a full escape.
    if (!std::all_of(text.begin(), text.end(), isURLCharacter) || !hasValidEscapes(text))
        return std::nullopt;

    URL url;
    url.m_string = std::string(text);
    std::string_view rest = text;

    // A scheme is taken only when ":" comes before any "/", "?" or "#": "mailto:a" has scheme
    // "mailto", while "a/b:c" has none and is all path.
    const auto schemeEnd = rest.find_first_of(":/?#");
    if (schemeEnd != std::string_view::npos && rest[schemeEnd] == ':' && isValidScheme(rest.substr(0, schemeEnd))) {
        url.m_scheme = std::string(rest.substr(0, schemeEnd));
        rest.remove_prefix(schemeEnd + 1);
    }

    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
        std::string_view authority = rest.substr(0, authorityEnd);
        rest.remove_prefix(authorityEnd);
        // The last "@" ends the user information, so a "@" in a user name must be escaped; the
        // password starts after the first ":" before it.
        const auto at = authority.rfind('@');
        if (at != std::string_view::npos) {
            const auto userInfo = authority.substr(0, at);
            const auto colon = userInfo.find(':');
            url.m_user = std::string(userInfo.substr(0, colon));
            if (colon != std::string_view::npos)
                url.m_password = std::string(userInfo.substr(colon + 1));
            authority.remove_prefix(at + 1);
        }
        std::string_view host = authority;
        std::string_view port;
        // A bracketed host may hold colons, so "[::1]:8080" gives host "[::1]" and port 8080, and
        // anything other than ":" after "]" is refused.
        if (authority.starts_with('[')) {
            const auto close = authority.find(']');
            if (close == std::string_view::npos)
                return std::nullopt;
            host = authority.substr(0, close + 1);
            if (close + 1 < authority.size()) {
                if (authority[close + 1] != ':')
                    return std::nullopt;
                port = authority.substr(close + 2);
            }
        } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
        }
        // Brackets are refused anywhere but at the start of the host.
        if (host.find_first_of("[]") != std::string_view::npos && !host.starts_with('['))
            return std::nullopt;
        url.m_host = std::string(host);
        if (!port.empty()) {
            int value = 0;
            const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
            // The port must be all digits after an optional sign, end exactly, and lie in 0 to
            // 65535; "+80", "80x" and "70000" fail.
            if (error != std::errc() || end != port.data() + port.size() || value < 0 || value > 65535)
                return std::nullopt;
            url.m_port = value;
        }
    }

    // The fragment is split off before the query, so "a?b#c?d" gives path "a", query "b" and
    // fragment "c?d".
    const auto fragmentStart = rest.find('#');
    if (fragmentStart != std::string_view::npos) {
        url.m_fragment = std::string(rest.substr(fragmentStart + 1));
        rest = rest.substr(0, fragmentStart);
    }
    const auto queryStart = rest.find('?');
    if (queryStart != std::string_view::npos) {
        url.m_query = std::string(rest.substr(queryStart + 1));
        rest = rest.substr(0, queryStart);
    }
    url.m_path = std::string(rest);
    // Brackets are refused in the path, while the query and fragment may hold them.
    if (url.m_path.find_first_of("[]") != std::string::npos)
        return std::nullopt;
    return url;
}

URL URL::fileURL(std::string_view path)
{
    // "%", "[", "]", "?" and "#" are not in this set, so they are escaped and cannot start an
    // escape, bracket or query in the built text.
    static const CharacterSet pathAllowed = CharacterSet::ascii(
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$&'()*+,;=:@/");
    return *fromString("file://" + percentEncode(path, pathAllowed));
}

std::string URL::path() const
{
    // Decodes the path's escapes; if decoding fails, as with escapes that do not form valid UTF-8,
    // the result is an empty string.
    return percentDecode(m_path).value_or(std::string());
}

bool URL::hasScheme(std::string_view scheme) const
{
    return m_scheme && equalsIgnoringASCIICase(*m_scheme, scheme);
}

bool URL::isLoopback() const
{
    if (!m_host)
        return false;
    std::string host = *m_host;
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    return host == "localhost" || host == "[::1]" || host.starts_with("127.");
}

std::optional<URL> URL::appendingPath(std::string_view absolutePath) const
{
    if (!m_scheme || !m_host)
        return std::nullopt;
    // Rebuilt from scheme, host and port only, so user information, query and fragment of this URL
    // are dropped.
    std::string text = *m_scheme + "://" + *m_host;
    if (m_port)
        text += ":" + std::to_string(*m_port);
    std::string base = m_path;
    // Trailing slashes are trimmed and exactly one is put back: path "/api/" with "v1" becomes
    // "/api/v1".
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    text += base;
    if (!absolutePath.starts_with('/'))
        text += '/';
    text += absolutePath;
    return fromString(text);
}

std::optional<URLComponents> URLComponents::fromURL(const URL& url)
{
    URLComponents components;
    // The parts are copied as they are, still percent-encoded, and a copy always succeeds.
    components.scheme = url.m_scheme;
    components.m_user = url.m_user;
    components.m_password = url.m_password;
    components.host = url.m_host;
    components.port = url.m_port;
    components.percentEncodedPath = url.m_path;
    components.percentEncodedQuery = url.m_query;
    components.fragment = url.m_fragment;
    return components;
}

std::optional<URLComponents> URLComponents::fromString(std::string_view text)
{
    auto url = URL::fromString(text);
    if (!url)
        return std::nullopt;
    return fromURL(*url);
}

std::optional<std::vector<URLQueryItem>> URLComponents::queryItems() const
{
    // No query at all gives nullopt, while an empty query after "?" gives an empty list.
    if (!percentEncodedQuery)
        return std::nullopt;
    std::vector<URLQueryItem> items;
    const std::string_view query = *percentEncodedQuery;
    if (query.empty())
        return items;
    size_t start = 0;
    while (true) {
        // Each "&" starts a new item, so "a=1&b" gives ("a", "1") and ("b", no value), and a
        // trailing "&" adds an item with an empty name.
        const auto end = std::min(query.find('&', start), query.size());
        const auto item = query.substr(start, end - start);
        const auto equals = item.find('=');
        const auto rawName = item.substr(0, equals);
        // A name or value that does not decode (say invalid UTF-8) is kept as raw text; "+" is not
        // turned into a space here.
        URLQueryItem decoded { percentDecode(rawName).value_or(std::string(rawName)), std::nullopt };
        if (equals != std::string_view::npos) {
            const auto rawValue = item.substr(equals + 1);
            decoded.value = percentDecode(rawValue).value_or(std::string(rawValue));
        }
        items.push_back(std::move(decoded));
        if (end == query.size())
            break;
        start = end + 1;
    }
    return items;
}

void URLComponents::setQueryItems(const std::vector<URLQueryItem>& items)
{
    // "&", "=", "#" and "%" are left out, so they are escaped inside names and values: the name
    // "a&b" is written as "a%26b".
    static const CharacterSet itemAllowed = CharacterSet::ascii(
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$'()*+,;:@/?");
    std::string query;
    for (size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        // Separated by position, not by what was written so far: an item with an empty name and
        // no value is written as nothing and still needs its "&".
        if (i > 0)
            query += '&';
        query += percentEncode(item.name, itemAllowed);
        if (item.value)
            query += "=" + percentEncode(*item.value, itemAllowed);
    }
    percentEncodedQuery = std::move(query);
}

std::optional<URL> URLComponents::url() const
{
    std::string text;
    if (scheme)
        text += *scheme + ":";
    if (host) {
        text += "//";
        // User information is written only with a host, since it lives inside the authority.
        if (m_user) {
            text += *m_user;
            if (m_password)
                text += ":" + *m_password;
            text += "@";
        }
        text += *host;
        if (port)
            text += ":" + std::to_string(*port);
    }
    text += percentEncodedPath;
    if (percentEncodedQuery)
        text += "?" + *percentEncodedQuery;
    if (fragment)
        text += "#" + *fragment;
    // The joined text goes through the strict parser again, so parts that no longer parse
    // together, such as a port above 65535 or a path with brackets, give nullopt.
    return URL::fromString(text);
}

}

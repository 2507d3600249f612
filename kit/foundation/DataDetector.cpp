/*
 * Finds the first link in UTF-8 text by splitting it into blank-separated words and testing each
 * word in turn. decode turns the bytes into code points that carry their byte offset, byte length
 * and UTF-16 offset. A word found by code points can then be cut out of the text by bytes and
 * reported in UTF-16 units. firstMatchInString walks the words in order, trims ASCII punctuation
 * around each one and keeps only words that lie wholly inside the requested range. linkForWord
 * then decides the address, using isHostName for words without a scheme.
 */
#include "kit/foundation/DataDetector.h"

#include <string>
#include <vector>

namespace kit {

namespace {

// One decoded character: its value, where its bytes start and how many there are, and how many
// UTF-16 units come before it in the text.
struct CodePoint {
    char32_t value { 0 };
    size_t byteOffset { 0 };
    size_t byteLength { 1 };
    size_t utf16Offset { 0 };
};

// Decodes UTF-8 leniently: a byte that starts no valid sequence stands for itself.
std::vector<CodePoint> decode(std::string_view text)
{
    std::vector<CodePoint> points;
    size_t utf16 = 0;
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        size_t length = 1;
        char32_t value = byte;
        // Only 0xC2 to 0xF4 can lead a valid sequence of two, three or four bytes; every other
        // byte is taken as a code point of its own value.
        if (byte >= 0xC2 && byte <= 0xF4) {
            length = byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
            // Keeps the payload bits of the lead byte: the mask is 0x1F for length 2, 0x0F for 3
            // and 0x07 for 4.
            value = byte & (0x3F >> (length - 1));
            // The whole sequence must fit before the end of the text, and the loop stops at the
            // first byte that is not of the form 10xxxxxx.
            bool valid = i + length <= text.size();
            for (size_t k = 1; valid && k < length; ++k) {
                const auto next = static_cast<unsigned char>(text[i + k]);
                valid = (next & 0xC0) == 0x80;
                value = (value << 6) | (next & 0x3F);
            }
            // A truncated sequence, a bad continuation byte, a value past U+10FFFF or a surrogate
            // falls back to the lead byte alone, so the bytes after it are decoded afresh.
            if (!valid || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
                length = 1;
                value = byte;
            }
        }
        points.push_back({ value, i, length, utf16 });
        // A code point above U+FFFF is a surrogate pair in UTF-16: a four-byte emoji advances the
        // byte position by 4 and the UTF-16 offset by 2.
        utf16 += value > 0xFFFF ? 2 : 1;
        i += length;
    }
    return points;
}

// Word separators: ASCII whitespace, no-break spaces, the U+2000 to U+200B spaces, the line and
// paragraph separators, and the ideographic space.
bool isBlank(char32_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200B) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool isLeadingPunctuation(char c)
{
    return c == '(' || c == '[' || c == '{' || c == '<' || c == '"' || c == '\'';
}

// Quotes appear in both sets, so they are trimmed from either side; for example "example.com."
// loses its final dot.
bool isTrailingPunctuation(char c)
{
    return c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?' || c == ')' || c == ']' || c == '}' || c == '>' || c == '"' || c == '\'';
}

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "label.label.tld", labels of letters, digits and inner hyphens, an alphabetic top level of two or more.
bool isHostName(std::string_view host)
{
    // 253 and 63 are the DNS limits for a whole name and for one label.
    if (host.empty() || host.size() > 253)
        return false;
    size_t labels = 0;
    std::string_view last;
    // The bound is <= so that a trailing dot yields an empty last label: "a.b." fails at the empty
    // label after position 4.
    for (size_t start = 0; start <= host.size();) {
        const auto dot = host.find('.', start);
        const auto label = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (char c : label) {
            if (!isAlpha(c) && !isDigit(c) && c != '-')
                return false;
        }
        ++labels;
        last = label;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    if (labels < 2 || last.size() < 2)
        return false;
    for (char c : last) {
        if (!isAlpha(c))
            return false;
    }
    return true;
}

// The address a candidate word stands for, when it is a link.
std::optional<URL> linkForWord(std::string_view word)
{
    if (word.empty())
        return std::nullopt;
    const auto colon = word.find(':');
    // A scheme is a letter followed by letters, digits, '+', '-' or '.' up to the first colon.
    bool hasScheme = colon != std::string_view::npos && colon > 0 && isAlpha(word.front());
    for (size_t i = 0; hasScheme && i < colon; ++i)
        hasScheme = isAlpha(word[i]) || isDigit(word[i]) || word[i] == '+' || word[i] == '-' || word[i] == '.';
    if (hasScheme) {
        // International addresses are links too, as their ASCII form.
        const auto url = URL::fromString(word, true);
        if (!url)
            return std::nullopt;
        // A mailto link needs something after the colon and an '@' somewhere after it.
        if (url->hasScheme("mailto"))
            return word.size() > colon + 1 && word.find('@', colon) != std::string_view::npos ? url : std::nullopt;
        if (word.substr(colon + 1, 2) != "//" || !url->host() || url->host()->empty())
            return std::nullopt;
        return url;
    }
    // Without a scheme, the host is what precedes the first '/', '?', '#' or ':': for
    // "example.com/x" it is "example.com".
    const auto hostEnd = word.find_first_of("/?#:");
    if (!isHostName(word.substr(0, hostEnd)))
        return std::nullopt;
    return URL::fromString("http://" + std::string(word));
}

}

size_t DataDetector::utf16Length(std::string_view text)
{
    const auto points = decode(text);
    if (points.empty())
        return 0;
    // The length is the last code point's offset plus its own width of 1 or 2; empty text gives 0.
    return points.back().utf16Offset + (points.back().value > 0xFFFF ? 2 : 1);
}

std::optional<TextCheckingResult> DataDetector::firstMatchInString(std::string_view text, TextRange range) const
{
    // Only a detector set to exactly Link finds anything.
    if (m_types != CheckingType::Link)
        return std::nullopt;
    const auto points = decode(text);
    const size_t end = range.location + range.length;
    // end < location catches a location + length that wrapped around size_t.
    if (end < range.location || end > utf16Length(text))
        return std::nullopt;
    for (size_t i = 0; i < points.size();) {
        if (isBlank(points[i].value)) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < points.size() && !isBlank(points[j].value))
            ++j;
        // The word is points [i, j); trim the punctuation around it, byte-wise (all ASCII).
        size_t first = i, last = j;
        while (first < last && points[first].value < 0x80 && isLeadingPunctuation(static_cast<char>(points[first].value)))
            ++first;
        while (last > first && points[last - 1].value < 0x80 && isTrailingPunctuation(static_cast<char>(points[last - 1].value)))
            --last;
        // A word made only of punctuation is trimmed to nothing and skipped.
        if (first < last) {
            const auto startByte = points[first].byteOffset;
            const auto endByte = points[last - 1].byteOffset + points[last - 1].byteLength;
            const auto startUTF16 = points[first].utf16Offset;
            const auto endUTF16 = points[last - 1].utf16Offset + (points[last - 1].value > 0xFFFF ? 2 : 1);
            // A word that straddles an edge of the range is skipped, not clipped, and the search
            // goes on to later words.
            if (startUTF16 >= range.location && endUTF16 <= end) {
                if (auto url = linkForWord(text.substr(startByte, endByte - startByte)))
                    return TextCheckingResult { { startUTF16, endUTF16 - startUTF16 }, std::move(*url) };
            }
        }
        // Resumes at the blank that ended this word.
        i = j;
    }
    return std::nullopt;
}

}

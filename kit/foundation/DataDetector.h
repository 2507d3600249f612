#pragma once

#include "kit/foundation/URL.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kit {

// A span of text counted in UTF-16 code units, as text ranges are counted on the platform the
// app's texts come from.
struct TextRange {
    size_t location { 0 };
    size_t length { 0 };
    bool operator==(const TextRange&) const = default;
};

// One thing a detector found: where, and for a link the address it stands for (a bare
// "example.com" stands for "http://example.com").
struct TextCheckingResult {
    TextRange range;
    URL url;
};

// Finds links in free text. A link is a word (a run without blanks) that, without the
// punctuation around it, is an absolute address with a scheme and a host ("https://a.b/c",
// "ftp://h"; an international one such as "https://bücher.example/€.jpg" stands for its ASCII
// form), a mail address link ("mailto:x@y.z"), or a host name with a dot and an alphabetic
// top-level part ("www.a.b", "example.com/x"). Bare scheme links without a host ("file:///x",
// "data:...") are not links.
class DataDetector {
public:
    enum class CheckingType : uint64_t { Link = 1 << 5 };

    explicit DataDetector(CheckingType types)
        : m_types(types)
    {
    }

    // The first link that lies inside `range` of `text` (UTF-8), with its range in UTF-16 code
    // units of the whole text. A range past the text's end finds nothing.
    std::optional<TextCheckingResult> firstMatchInString(std::string_view text, TextRange range) const;

    // The length of `text` (UTF-8) in UTF-16 code units; invalid bytes count one each.
    static size_t utf16Length(std::string_view text);

private:
    CheckingType m_types { CheckingType::Link };
};

}

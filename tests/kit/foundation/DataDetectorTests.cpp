#include "kit/foundation/DataDetector.h"

#include <gtest/gtest.h>

using namespace kit;

TEST(DataDetector, findsTheFirstLinkWithItsRangeInUTF16Units)
{
    struct Case {
        const char* text;
        std::optional<TextRange> range;
        const char* url;
    };
    const Case cases[] = {
        { "https://example.com/a.jpg", TextRange { 0, 25 }, "https://example.com/a.jpg" },
        { " https://example.com", TextRange { 1, 19 }, "https://example.com" },
        { "see (http://a.example/x), then", TextRange { 5, 18 }, "http://a.example/x" },
        { "http://a.example http://b.example", TextRange { 0, 16 }, "http://a.example" },
        // A bare host name stands for its web address.
        { "www.example.org/p", TextRange { 0, 17 }, "http://www.example.org/p" },
        { "mail mailto:someone@example.com", TextRange { 5, 26 }, "mailto:someone@example.com" },
        // Counted in UTF-16: the emoji before the link takes two units.
        { "\xF0\x9F\x93\xB7 ftp://h.example", TextRange { 3, 15 }, "ftp://h.example" },
        // An international address, found whole and given in its ASCII form.
        { "see https://b\u00FCcher.example/\u20AC.jpg.", TextRange { 4, 28 }, "https://xn--bcher-kva.example/%E2%82%AC.jpg" },
        { "file:///etc/passwd", std::nullopt, "" },
        { "data:image/png;base64,iVBORw0KGgo=", std::nullopt, "" },
        { "no links here, 3.14", std::nullopt, "" },
        { "http://", std::nullopt, "" },
        { "", std::nullopt, "" },
    };
    const DataDetector detector(DataDetector::CheckingType::Link);
    for (const auto& c : cases) {
        const auto match = detector.firstMatchInString(c.text, { 0, DataDetector::utf16Length(c.text) });
        ASSERT_EQ(match.has_value(), c.range.has_value()) << c.text;
        if (!match)
            continue;
        EXPECT_EQ(match->range, *c.range) << c.text;
        EXPECT_EQ(match->url.absoluteString(), c.url) << c.text;
    }
}

TEST(DataDetector, looksOnlyInsideTheRange)
{
    const DataDetector detector(DataDetector::CheckingType::Link);
    const std::string text = "http://a.example http://b.example";
    const auto second = detector.firstMatchInString(text, { 17, 16 });
    ASSERT_TRUE(second);
    EXPECT_EQ(second->url.absoluteString(), "http://b.example");
    // A link cut by the range's end is not found, and a range past the text finds nothing.
    EXPECT_FALSE(detector.firstMatchInString(text, { 0, 10 }));
    EXPECT_FALSE(detector.firstMatchInString(text, { 0, 100 }));
}

/*
 * Checks the percent-encoding helpers case by case. It covers encoding against the alphanumerics
 * set, and single-pass decoding that gives nullopt for malformed escapes or bytes that do not
 * decode. It also covers form encoding with its body builder and parser, whose round trip keeps
 * '&' and '=' inside a value from becoming new fields.
 */
#include "kit/foundation/PercentEncoding.h"

#include <gtest/gtest.h>

using namespace kit;

TEST(PercentEncoding, alphanumericsKeepsUnicodeLettersMarksAndNumbers)
{
    struct Case {
        const char* input;
        const char* expected;
    };
    // With alphanumerics as the allowed set, even '-', '.', '_' and '~' are escaped and a literal
    // '%' becomes %25, so only letters, marks and numbers pass through.
    const Case cases[] = {
        { "abcXYZ019", "abcXYZ019" },
        { "https://a.b/c?d=e&f", "https%3A%2F%2Fa%2Eb%2Fc%3Fd%3De%26f" },
        { "a b", "a%20b" },
        { "caf\xC3\xA9", "caf\xC3\xA9" },                 // é is a letter
        { "e\xCC\x81", "e\xCC\x81" },                     // combining acute accent is a mark
        { "\xD9\xA3", "\xD9\xA3" },                       // Arabic-Indic digit three is a number
        { "\xE2\x82\xAC", "%E2%82%AC" },                  // the euro sign is a symbol
        { "-._~", "%2D%2E%5F%7E" },
        { "%", "%25" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(percentEncode(c.input, CharacterSet::alphanumerics()), c.expected) << c.input;
}

TEST(PercentEncoding, decodeOnceAndRejectMalformedEscapes)
{
    struct Case {
        const char* input;
        std::optional<std::string> expected;
    };
    // nullopt marks rejected input. "a+b" is kept as given because plain percent decoding gives
    // '+' no meaning, unlike formURLDecode below.
    const Case cases[] = {
        { "plain", "plain" },
        { "a%20b", "a b" },
        { "%2541", "%41" }, // decoded once only
        { "http%3A%2F%2Fx.test%2Fa.jpg", "http://x.test/a.jpg" },
        { "%e2%82%ac", "\xE2\x82\xAC" },
        { "a+b", "a+b" },
        { "%", std::nullopt },
        { "100%", std::nullopt },
        { "%4", std::nullopt },
        { "%zz", std::nullopt },
        { "%C3", std::nullopt }, // not valid UTF-8 once decoded
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(percentDecode(c.input), c.expected) << c.input;
}

TEST(PercentEncoding, formEncodingRoundTripsAndCannotInjectFields)
{
    EXPECT_EQ(formURLEncode("AbC-12_x.y*"), "AbC-12_x.y*");
    // The space becomes '+' while '&' and '=' are escaped, so the value cannot be read back as a
    // second device_id field.
    EXPECT_EQ(formURLEncode("a b&device_id=x"), "a+b%26device_id%3Dx");
    EXPECT_EQ(formURLDecode("a+b%26c"), "a b&c");

    const auto body = formURLEncodedBody({ { "remove_id", "x&remove_id=y" }, { "device_id", "ID" } });
    EXPECT_EQ(body, "remove_id=x%26remove_id%3Dy&device_id=ID");
    const auto fields = parseFormURLEncoded(body);
    ASSERT_TRUE(fields);
    ASSERT_EQ(fields->size(), 2u);
    EXPECT_EQ((*fields)[0].second, "x&remove_id=y");

    // A name with no '=' parses with an empty value, and a repeated name keeps its own entry,
    // giving three pairs in order.
    const auto bare = parseFormURLEncoded("api=k&app_version&app_version=1.0");
    ASSERT_TRUE(bare);
    ASSERT_EQ(bare->size(), 3u);
    EXPECT_EQ((*bare)[1], (std::pair<std::string, std::string>("app_version", "")));
    EXPECT_FALSE(parseFormURLEncoded("a=%zz"));
}

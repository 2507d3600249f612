/*
 * Tests json::parse and the typed lookups. Parsing refuses top-level scalars unless fragments are
 * allowed, and refuses truncated or malformed input. The lookups never convert between text,
 * numbers and booleans, except that a 0 or 1 counts as a boolean under the lenient rule. A depth
 * bound refuses input nested too deeply, and brackets inside strings do not count toward it.
 */
#include "kit/foundation/JSON.h"

#include <gtest/gtest.h>

using namespace kit;

TEST(JSON, fragmentsOnlyWhenAllowed)
{
    // The last two inputs are refused: one is an object cut off after a key, the other a string
    // holding a malformed byte.
    EXPECT_FALSE(json::parse("1"));
    EXPECT_FALSE(json::parse("\"text\""));
    EXPECT_TRUE(json::parse("1", json::Fragments::Allowed));
    EXPECT_TRUE(json::parse("[1]"));
    EXPECT_FALSE(json::parse("{\"a\":"));
    EXPECT_FALSE(json::parse("{\"a\": \"\xC3\"}"));
}

TEST(JSON, textWholeNumberAndBooleanAreKeptApart)
{
    // The table shows that text comes only from strings. Whole numbers include 3.0 but not 1.5,
    // and not 1e30, which is far beyond the int64 maximum of about 9.2e18. A strict boolean needs
    // true or false, while NumbersZeroOne also maps 0 and 1.
    const auto object = *json::parse(R"({"s":"1","i":2,"z":0,"f":3.0,"h":1.5,"t":true,"n":null,"big":1e30,"one":1})");
    struct Case {
        const char* key;
        std::optional<std::string> text;
        std::optional<int64_t> whole;
        std::optional<bool> strict;
        std::optional<bool> lenient;
    };
    const Case cases[] = {
        { "s", "1", std::nullopt, std::nullopt, std::nullopt },
        { "i", std::nullopt, 2, std::nullopt, std::nullopt },
        { "z", std::nullopt, 0, std::nullopt, false },
        { "one", std::nullopt, 1, std::nullopt, true },
        { "f", std::nullopt, 3, std::nullopt, std::nullopt },
        { "h", std::nullopt, std::nullopt, std::nullopt, std::nullopt },
        { "t", std::nullopt, std::nullopt, true, true },
        { "n", std::nullopt, std::nullopt, std::nullopt, std::nullopt },
        { "big", std::nullopt, std::nullopt, std::nullopt, std::nullopt },
        { "missing", std::nullopt, std::nullopt, std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json::text(object, c.key), c.text) << c.key;
        EXPECT_EQ(json::wholeNumber(object, c.key), c.whole) << c.key;
        EXPECT_EQ(json::boolean(object, c.key), c.strict) << c.key;
        EXPECT_EQ(json::boolean(object, c.key, json::BooleanRule::NumbersZeroOne), c.lenient) << c.key;
    }
    // Keys look only inside objects, so the key "0" on an array finds nothing.
    EXPECT_FALSE(json::text(*json::parse("[\"a\"]"), "0"));
}

// Depth counts open brackets and braces: "[[1]]" is depth 2 and {"a":{"b":[]}} is depth 3. In the
// escaped-backslash case the string closes after the backslash, so [2] is real nesting at depth 2.
TEST(JSON, nestingDeeperThanTheBoundIsRefusedBeforeParsing)
{
    struct Case {
        std::string text;
        size_t maximumDepth;
        bool accepted;
    };
    const Case cases[] = {
        { "[[1]]", 2, true },
        { "[[1]]", 1, false },
        { R"({"a":{"b":[]}})", 3, true },
        { R"({"a":{"b":[]}})", 2, false },
        // Brackets inside strings, escaped quotes included, are text.
        { R"({"a":"[[[{{{\"[[["})", 1, true },
        { R"(["\\",[2]])", 1, false },
        { std::string(100000, '[') + std::string(100000, ']'), 64, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(json::parse(c.text, json::Fragments::Rejected, c.maximumDepth).has_value(), c.accepted) << c.text.substr(0, 40) << " within " << c.maximumDepth;
}

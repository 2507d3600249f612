/*
 * Parses JSON text into a Value with optional depth and top-level checks, and reads typed members
 * out of objects. Value::parse is asked not to throw, so bad input comes back discarded and
 * becomes none. Each getter goes through member, which answers null for a non-object or a missing
 * key, and returns none when the type does not fit.
 */
#include "kit/foundation/JSON.h"

#include <cmath>

namespace kit::json {

namespace {

const Value* member(const Value& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Whether no object or array in `text` nests deeper than `maximumDepth`. Brackets inside
// strings do not count; a text that is not JSON is left for the parser to refuse.
bool nestsWithin(std::string_view text, size_t maximumDepth)
{
    size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // With maximumDepth 1, "[[1]]" fails at the second '['.
            if (++depth > maximumDepth)
                return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

}

std::optional<Value> parse(std::string_view text, Fragments fragments, size_t maximumDepth)
{
    // The nesting check runs on the raw text before the parser sees it.
    if (maximumDepth != unlimitedDepth && !nestsWithin(text, maximumDepth))
        return std::nullopt;
    auto value = Value::parse(text, nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    // Rejected refuses a top-level number, string, boolean or null: "42" parses but answers none.
    if (fragments == Fragments::Rejected && !value.is_object() && !value.is_array())
        return std::nullopt;
    return value;
}

std::optional<Value> parse(std::span<const uint8_t> bytes, Fragments fragments, size_t maximumDepth)
{
    return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), fragments, maximumDepth);
}

std::optional<std::string> text(const Value& object, std::string_view key)
{
    const auto* value = member(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

std::optional<int64_t> wholeNumber(const Value& object, std::string_view key)
{
    const auto* value = member(object, key);
    if (!value)
        return std::nullopt;
    // Signed integers pass unchanged; unsigned ones pass only up to INT64_MAX.
    if (value->is_number_integer() && !value->is_number_unsigned())
        return value->get<int64_t>();
    if (value->is_number_unsigned()) {
        const auto number = value->get<uint64_t>();
        if (number > static_cast<uint64_t>(INT64_MAX))
            return std::nullopt;
        return static_cast<int64_t>(number);
    }
    if (value->is_number_float()) {
        const double number = value->get<double>();
        // A float counts only when finite, whole and within ±9.2e18, inside int64's range: 3.0
        // gives 3, 3.5 gives none.
        if (std::isfinite(number) && std::trunc(number) == number && number >= -9.2e18 && number <= 9.2e18)
            return static_cast<int64_t>(number);
    }
    return std::nullopt;
}

std::optional<bool> boolean(const Value& object, std::string_view key, BooleanRule rule)
{
    const auto* value = member(object, key);
    if (!value)
        return std::nullopt;
    if (value->is_boolean())
        return value->get<bool>();
    // NumbersZeroOne also takes the numbers 1 and 0 (1.0 too); 2 or -1 give none.
    if (rule == BooleanRule::NumbersZeroOne && value->is_number()) {
        const double number = value->get<double>();
        if (number == 1)
            return true;
        if (number == 0)
            return false;
    }
    return std::nullopt;
}

}

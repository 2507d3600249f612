#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kit::json {

using Value = nlohmann::json;

enum class Fragments { Rejected, Allowed };

constexpr size_t unlimitedDepth = std::numeric_limits<size_t>::max();

// Parses UTF-8 JSON. With fragments rejected, only an object or an array may stand at the top.
// A text whose objects and arrays nest deeper than `maximumDepth` (the top one counts as 1) is
// refused before anything is built, so that a value can always be written back and destroyed
// without running out of stack.
std::optional<Value> parse(std::string_view text, Fragments fragments = Fragments::Rejected, size_t maximumDepth = unlimitedDepth);
std::optional<Value> parse(std::span<const uint8_t> bytes, Fragments fragments = Fragments::Rejected, size_t maximumDepth = unlimitedDepth);

// The value under `key` of an object, when it is text.
std::optional<std::string> text(const Value& object, std::string_view key);
// The value under `key` when it is a whole number: an integer, or a floating-point number
// with no fraction that fits in 64 bits. A Boolean is not a number here.
std::optional<int64_t> wholeNumber(const Value& object, std::string_view key);

enum class BooleanRule {
    Strict,        // only JSON true and false
    NumbersZeroOne // also the numbers 1 and 0
};
std::optional<bool> boolean(const Value& object, std::string_view key, BooleanRule rule = BooleanRule::Strict);

}

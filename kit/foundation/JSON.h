#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kit::json {

using Value = nlohmann::json;

enum class Fragments { Rejected, Allowed };

// Parses UTF-8 JSON. With fragments rejected, only an object or an array may stand at the top.
std::optional<Value> parse(std::string_view text, Fragments fragments = Fragments::Rejected);
std::optional<Value> parse(std::span<const uint8_t> bytes, Fragments fragments = Fragments::Rejected);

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

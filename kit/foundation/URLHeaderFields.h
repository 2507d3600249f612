#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kit {

// HTTP header fields in the order they were set or received. Names compare without regard
// to ASCII case.
using URLHeaderFieldList = std::vector<std::pair<std::string, std::string>>;

bool urlHeaderFieldNamesMatch(std::string_view a, std::string_view b);

// The value of a field; a field that occurs more than once gives its values joined by ", ".
std::optional<std::string> urlHeaderFieldValue(const URLHeaderFieldList& fields, std::string_view name);

}

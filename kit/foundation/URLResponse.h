#pragma once

#include "kit/foundation/URL.h"
#include "kit/foundation/URLHeaderFields.h"

#include <optional>
#include <string>
#include <string_view>

namespace kit {

// The final response of a request (after redirects): where it came from, its status and
// its header fields in the order received.
struct HTTPURLResponse {
    URL url;
    int statusCode { 0 };
    URLHeaderFieldList allHeaderFields;

    std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const { return urlHeaderFieldValue(allHeaderFields, field); }
};

}

#pragma once

#include "kit/foundation/URL.h"
#include "kit/foundation/URLHeaderFields.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

// The session keeps no response cache, so both policies load from the network.
enum class URLRequestCachePolicy {
    UseProtocolCachePolicy = 0,
    ReloadIgnoringLocalCacheData = 1,
};

// What to send: method, headers and body go out exactly as set here.
class URLRequest {
public:
    explicit URLRequest(URL url, URLRequestCachePolicy cachePolicy = URLRequestCachePolicy::UseProtocolCachePolicy, double timeoutInterval = 60);

    // Replaces every field of that name (compared without regard to case), or adds it.
    void setValue(std::string value, std::string field);
    // Adds a value to a field, after any it already has.
    void addValue(std::string value, std::string field);
    std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const;
    const URLHeaderFieldList& allHTTPHeaderFields() const { return m_headerFields; }

    URL url;
    std::string httpMethod { "GET" };
    std::optional<std::vector<uint8_t>> httpBody;
    // Seconds without any bytes moving (connecting, sending or receiving) before the request
    // fails with TimedOut. Zero or less means the default of 60.
    double timeoutInterval { 60 };
    // Seconds the whole request may take, from its start to its last byte, however steadily
    // bytes keep moving, before it fails with TimedOut. Zero or less (or not finite): no limit.
    double timeoutIntervalForResource { 0 };
    // A reply body larger than this fails with DataLengthExceedsMaximum, and receiving stops
    // there. Zero: the session's limit, which also caps a larger value.
    size_t maximumResponseBodyBytes { 0 };
    URLRequestCachePolicy cachePolicy { URLRequestCachePolicy::UseProtocolCachePolicy };

private:
    URLHeaderFieldList m_headerFields;
};

}

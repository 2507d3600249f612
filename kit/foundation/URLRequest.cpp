/*
 * Keeps a request's header fields as one ordered list, where setValue replaces a field and
 * addValue appends one, and reads values back through the shared case-insensitive lookup that
 * joins repeated fields.
 */
#include "kit/foundation/URLRequest.h"

#include <algorithm>

namespace kit {

URLRequest::URLRequest(URL url, URLRequestCachePolicy cachePolicy, double timeoutInterval)
    : url(std::move(url))
    , timeoutInterval(timeoutInterval)
    , cachePolicy(cachePolicy)
{
}

void URLRequest::setValue(std::string value, std::string field)
{
    // The first entry with a matching name keeps its place and its spelling:
    // [("Accept","a"),("accept","b")] after setValue("c","ACCEPT") becomes [("Accept","c")].
    auto existing = std::find_if(m_headerFields.begin(), m_headerFields.end(), [&](auto& entry) { return urlHeaderFieldNamesMatch(entry.first, field); });
    if (existing == m_headerFields.end()) {
        m_headerFields.emplace_back(std::move(field), std::move(value));
        return;
    }
    existing->second = std::move(value);
    // Later duplicates (from addValue) go, so that the field has exactly this value.
    m_headerFields.erase(std::remove_if(existing + 1, m_headerFields.end(), [&](auto& entry) { return urlHeaderFieldNamesMatch(entry.first, field); }), m_headerFields.end());
}

void URLRequest::addValue(std::string value, std::string field)
{
    // Existing entries are not checked, so repeated calls leave several entries, which the lookup
    // joins with ", ".
    m_headerFields.emplace_back(std::move(field), std::move(value));
}

std::optional<std::string> URLRequest::valueForHTTPHeaderField(std::string_view field) const
{
    return urlHeaderFieldValue(m_headerFields, field);
}

}

/*
 * Case-insensitive lookups over a request's field list and a response's header list, plus a table
 * from status code to reason phrase. Names match only when their lengths are equal and strncasecmp
 * finds no difference, so a prefix never matches.
 */
#include "backend/HTTPMessage.h"

#include <strings.h>

namespace vexo::backend {

namespace {

bool sameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}

std::optional<std::string_view> HTTPRequest::field(std::string_view name) const
{
    // Returns the first matching field; duplicates show only through fieldCount.
    for (const auto& [key, value] : fields) {
        if (sameName(key, name))
            return value;
    }
    return std::nullopt;
}

size_t HTTPRequest::fieldCount(std::string_view name) const
{
    size_t count = 0;
    for (const auto& entry : fields)
        count += sameName(entry.first, name) ? 1 : 0;
    return count;
}

void HTTPResponse::setContent(std::string content, std::string_view type)
{
    body = std::move(content);
    setHeader("Content-Type", std::string(type));
}

void HTTPResponse::setHeader(std::string_view name, std::string value)
{
    // Replaces the value of the first header with this name in place, keeping its position and the
    // name's original spelling; otherwise appends a new header.
    for (auto& [key, existing] : headers) {
        if (sameName(key, name)) {
            existing = std::move(value);
            return;
        }
    }
    headers.emplace_back(std::string(name), std::move(value));
}

const std::string* HTTPResponse::header(std::string_view name) const
{
    for (const auto& [key, value] : headers) {
        if (sameName(key, name))
            return &value;
    }
    return nullptr;
}

// Codes outside this table get "Unknown" instead of an empty phrase.
std::string_view reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 507: return "Insufficient Storage";
    default: return "Unknown";
    }
}

}

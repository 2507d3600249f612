#include "backend/RouteTable.h"

#include <charconv>

namespace vexo::backend {

namespace {

std::string allowed(unsigned methods)
{
    std::string text;
    if (methods & Route::Get)
        text = "GET, HEAD";
    if (methods & Route::Post)
        text += text.empty() ? "POST" : ", POST";
    return text;
}

unsigned methodBit(std::string_view method)
{
    if (method == "GET" || method == "HEAD")
        return Route::Get;
    if (method == "POST")
        return Route::Post;
    return 0;
}

}

void RouteTable::add(Route route)
{
    m_routes.push_back(std::move(route));
}

const Route* RouteTable::find(std::string_view path) const
{
    for (const auto& route : m_routes) {
        if (route.prefix ? path.starts_with(route.path) : path == route.path)
            return &route;
    }
    return nullptr;
}

RouteTable::Decision RouteTable::decide(const HTTPRequest& request) const
{
    Decision decision;
    const bool chunkedOrCoded = request.fieldCount("Transfer-Encoding") > 0;
    const auto length = request.field("Content-Length");
    decision.bodyLeftUnread = chunkedOrCoded || (length && *length != "0");

    // HTTP/1.1 names its host exactly once; more than one Host is never valid.
    const size_t hosts = request.fieldCount("Host");
    if (hosts > 1 || (hosts == 0 && request.version >= 11)) {
        decision.refusal = Refusal { 400, "the request needs one Host field" };
        decision.malformed = true;
        return decision;
    }

    const Route* route = find(request.path);
    if (!route) {
        decision.refusal = Refusal { 404, "Not found" };
        return decision;
    }
    if (!(route->methods & methodBit(request.method))) {
        decision.refusal = Refusal { 405, "Method not allowed" };
        decision.allow = allowed(route->methods);
        return decision;
    }
    // From here on, refusals are the address's own.
    decision.route = route;
    // An address without a body serves the request and leaves whatever was sent unread.
    if (route->body == Route::Body::None)
        return decision;

    // Only a plain Content-Length frames a body here: no transfer or content coding, one
    // length of digits only. So the length bounds both memory and work, and no two readings
    // of the framing can differ.
    const auto coding = request.field("Content-Encoding");
    if (chunkedOrCoded || (coding && *coding != "identity") || request.fieldCount("Content-Length") > 1) {
        decision.refusal = Refusal { 411, "the body needs a plain Content-Length" };
        return decision;
    }
    if (length) {
        uint64_t bytes = 0;
        const auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), bytes);
        if (length->empty() || error != std::errc {} || end != length->data() + length->size()) {
            decision.refusal = Refusal { 411, "the body needs a plain Content-Length" };
            return decision;
        }
        if (bytes > route->maxBodyBytes) {
            decision.refusal = Refusal { 413, "too large" };
            return decision;
        }
        decision.bodyBytes = bytes;
    }
    if (route->admit) {
        if (auto refusal = route->admit(request, decision.bodyBytes)) {
            decision.refusal = std::move(refusal);
            return decision;
        }
    }
    decision.bodyLeftUnread = false;
    return decision;
}

void RouteTable::refuse(const Route* route, const Refusal& refusal, HTTPResponse& response)
{
    response.status = refusal.status;
    if (route && route->refuse)
        route->refuse(response, refusal);
    else
        response.setContent(refusal.reason + "\n", "text/plain");
    if (refusal.retryAfterSeconds)
        response.setHeader("Retry-After", std::to_string(refusal.retryAfterSeconds));
}

}

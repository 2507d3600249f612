#pragma once

#include "backend/HTTPMessage.h"

#include "kit/foundation/CompletionHandler.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::backend {

class UploadBody;

// Why a request is answered without reaching its handler.
struct Refusal {
    int status { 400 };
    std::string reason {};
    // Seconds, sent as Retry-After when set.
    uint64_t retryAfterSeconds { 0 };
};

// One address of the service and everything the connection needs to know about it before the
// body is read: the methods it takes, what kind of body and how large, whether its handler
// may wait for the disk (then it runs on a worker thread, not on the event thread), and how
// its refusals look.
struct Route {
    enum Method : unsigned { Get = 1, Post = 2 };
    enum class Body { None, Form, Upload };

    std::string path {};
    // The path is a prefix ("/u/") rather than the whole path.
    bool prefix { false };
    // GET includes HEAD.
    unsigned methods { Get };
    Body body { Body::None };
    size_t maxBodyBytes { 0 };
    bool blocking { false };
    // Makes the reply of a refused request (too large, wrong framing, quota, unreadable
    // body); empty: a short text reply.
    std::function<void(HTTPResponse&, const Refusal&)> refuse {};
    // Asked once the header block is known, before any of the body is read (so that a client
    // waiting for "100 Continue" sends nothing more).
    std::function<std::optional<Refusal>(const HTTPRequest&, uint64_t bodyBytes)> admit {};
    // For Body::Upload: where the body goes as it arrives; nothing when it cannot be stored.
    std::function<std::unique_ptr<UploadBody>(const HTTPRequest&)> startUpload {};
    std::function<void(HTTPRequest&, HTTPResponse&)> handle {};
    // Instead of `handle`: a handler that finishes later, on any thread, by calling `done`
    // once `response` is ready (for work handed to threads of its own, like a group commit).
    std::function<void(HTTPRequest&, HTTPResponse&, kit::CompletionHandler<void()> done)> handleAsync {};
};

// The service's addresses. Routing and every check made before a handler runs come from it:
// 404 for an unknown path, 405 with Allow for another method, 411/413 for a body the
// address cannot take, and the address's own admission check.
class RouteTable {
public:
    void add(Route route);

    struct Decision {
        // The route to serve; with a refusal, the route whose refusal it is (none for 404,
        // 405 and a malformed request).
        const Route* route { nullptr };
        std::optional<Refusal> refusal {};
        // The body that follows the header block, by its Content-Length.
        uint64_t bodyBytes { 0 };
        // A body or framing follows that will not be read: the connection closes after the
        // reply.
        bool bodyLeftUnread { false };
        // The request itself is malformed: the connection ends after the reply.
        bool malformed { false };
        // For 405.
        std::string allow {};
    };
    Decision decide(const HTTPRequest& request) const;

    // Fills `response` with the reply for `refusal` on `route` (or, without a route, a short
    // text reply).
    static void refuse(const Route* route, const Refusal& refusal, HTTPResponse& response);

private:
    const Route* find(std::string_view path) const;

    std::vector<Route> m_routes;
};

}

#pragma once

#include <cstddef>
#include <string>

namespace httplib {
struct Request;
}

namespace vexo::backend {

// Reads a request body from the connection, up to a limit, before anything is stored: only
// bodies with a Content-Length and no content or transfer coding are taken, so the limit
// bounds both memory and work.
class RequestBody {
public:
    enum class Status {
        Complete,
        TooLarge, // Content-Length over the limit; nothing was read
        Unsupported, // chunked, compressed or a malformed length; nothing was read
        Incomplete, // the client stopped sending or went away
        TimedOut, // the body did not arrive whole before the request's deadline
    };

    static Status read(const httplib::Request& request, size_t limit, std::string& body);
    // Whether a body would be taken, from the headers alone: Complete when it would.
    static Status check(const httplib::Request& request, size_t limit);
};

}

#include "backend/RequestBody.h"

#include "backend/ConnectionContext.h"
#include "backend/ConnectionStream.h"

#include <httplib.h>

#include <algorithm>
#include <charconv>

namespace vexo::backend {

namespace {
constexpr size_t firstPiece = 64 * 1024;
}

RequestBody::Status RequestBody::check(const httplib::Request& request, size_t limit)
{
    if (request.has_header("Transfer-Encoding"))
        return Status::Unsupported;
    if (request.has_header("Content-Encoding") && request.get_header_value("Content-Encoding") != "identity")
        return Status::Unsupported;
    if (!request.has_header("Content-Length"))
        return Status::Complete;
    if (request.get_header_value_count("Content-Length") != 1)
        return Status::Unsupported;
    const std::string text = request.get_header_value("Content-Length");
    unsigned long long length = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (text.empty() || error != std::errc {} || end != text.data() + text.size())
        return Status::Unsupported;
    if (length > limit)
        return Status::TooLarge;
    return Status::Complete;
}

RequestBody::Status RequestBody::read(const httplib::Request& request, size_t limit, std::string& body)
{
    body.clear();
    if (const auto status = check(request, limit); status != Status::Complete)
        return status;
    if (!request.has_header("Content-Length"))
        return Status::Complete;
    const unsigned long long length = std::stoull(request.get_header_value("Content-Length"));

    auto* context = ConnectionContext::current();
    if (!context)
        return Status::Incomplete;
    // The buffer grows with the bytes that really arrive: a Content-Length alone is only a
    // claim, and reserving it would let idle connections hold memory they never fill.
    const size_t total = static_cast<size_t>(length);
    size_t filled = 0;
    while (filled < total) {
        if (filled == body.size())
            body.resize(std::min(total, std::max(firstPiece, body.size() * 2)));
        const ssize_t got = context->stream().read(body.data() + filled, body.size() - filled);
        if (got <= 0) {
            body.resize(filled);
            return context->stream().readDeadlinePassed() ? Status::TimedOut : Status::Incomplete;
        }
        filled += static_cast<size_t>(got);
    }
    body.resize(filled);
    return Status::Complete;
}

}

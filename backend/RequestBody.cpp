#include "backend/RequestBody.h"

#include "backend/ConnectionContext.h"
#include "backend/ConnectionStream.h"

#include <httplib.h>

#include <charconv>

namespace vexo::backend {

RequestBody::Status RequestBody::read(const httplib::Request& request, size_t limit, std::string& body)
{
    body.clear();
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

    auto* context = ConnectionContext::current();
    if (!context)
        return Status::Incomplete;
    body.resize(static_cast<size_t>(length));
    size_t filled = 0;
    while (filled < body.size()) {
        const ssize_t got = context->stream().read(body.data() + filled, body.size() - filled);
        if (got <= 0) {
            body.resize(filled);
            return Status::Incomplete;
        }
        filled += static_cast<size_t>(got);
    }
    return Status::Complete;
}

}

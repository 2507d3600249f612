#include "backend/Routes.h"

#include "backend/ConnectionContext.h"
#include "backend/JPEGProbe.h"
#include "backend/MultipartBody.h"
#include "backend/PolicyPages.h"
#include "backend/RandomName.h"
#include "backend/RequestBody.h"
#include "backend/RequestLog.h"
#include "backend/UploadStore.h"

#include "kit/foundation/PercentEncoding.h"

#include <cstdio>

namespace vexo::backend {

namespace {

constexpr const char* jsonType = "application/json";
constexpr const char* htmlType = "text/html; charset=utf-8";

constexpr const char* uploadPath = "/app/api/op/fetch.php";
constexpr const char* removePath = "/app/api/op/remove.php";
constexpr const char* statusPath = "/app/controls/init.php";
constexpr const char* redirectPath = "/app/api/op/search_redirect.php";
constexpr const char* privacyPath = "/docs/privacy.html";
constexpr const char* termsPath = "/docs/terms.html";
constexpr const char* uploadsPrefix = "/u/";

void closeAfterResponse(httplib::Response& response)
{
    if (auto* context = ConnectionContext::current())
        context->closeAfterResponse(response);
}

bool carriesBody(const httplib::Request& request)
{
    return request.has_header("Transfer-Encoding")
        || (request.has_header("Content-Length") && request.get_header_value("Content-Length") != "0");
}

void replyJSON(httplib::Response& response, int status, const nlohmann::ordered_json& body)
{
    response.status = status;
    response.set_content(body.dump(), jsonType);
}

void uploadFailed(httplib::Response& response, int status, const char* reason)
{
    replyJSON(response, status, { { "status", 0 }, { "error", reason } });
}

// The status code for a body that could not be read whole; the connection closes after it.
int refuseBody(RequestBody::Status status, httplib::Response& response)
{
    closeAfterResponse(response);
    switch (status) {
    case RequestBody::Status::TooLarge:
        return 413;
    case RequestBody::Status::Unsupported:
        return 411;
    case RequestBody::Status::TimedOut:
        return 408;
    default:
        return 400;
    }
}

// The fields of a form body. On a body that cannot be read or parsed the reply
// ({"status": 0} with the right code) is already made and the result is absent.
std::optional<std::vector<std::pair<std::string, std::string>>> readForm(const httplib::Request& request, httplib::Response& response)
{
    std::string body;
    const auto bodyStatus = RequestBody::read(request, Routes::maxFormBytes, body);
    if (bodyStatus != RequestBody::Status::Complete) {
        replyJSON(response, refuseBody(bodyStatus, response), { { "status", 0 } });
        return std::nullopt;
    }
    auto fields = kit::parseFormURLEncoded(body);
    if (!fields)
        replyJSON(response, 400, { { "status", 0 } });
    return fields;
}

std::optional<std::string> firstField(const std::vector<std::pair<std::string, std::string>>& fields, std::string_view name)
{
    for (const auto& [key, value] : fields) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

}

Routes::Routes(const Config& config, std::string publicURL, UploadStore& store)
    : m_maxUploadBytes(config.maxUploadBytes)
    , m_publicURL(std::move(publicURL))
    , m_store(store)
    , m_apiKey(config.apiKey)
    , m_searchRedirect(config.searchEngines)
    , m_statusReply(config.status.toJSON().dump())
    , m_privacyPage(*PolicyPages::page(privacyPath, config.retentionSeconds))
    , m_termsPage(*PolicyPages::page(termsPath, config.retentionSeconds))
{
}

void Routes::install(httplib::Server& server)
{
    using Request = httplib::Request;
    using Response = httplib::Response;
    server.set_default_headers({ { "X-Content-Type-Options", "nosniff" } });
    server.set_pre_routing_handler([this](const Request& request, Response& response) { return preRoute(request, response); });
    server.set_expect_100_continue_handler([this](const Request& request, Response& response) { return expectContinue(request, response); });
    // The handlers read their bodies themselves (RequestBody), so they take httplib's content
    // reader and never call it: httplib then reads nothing on its own.
    server.Post("/app/api/op/fetch\\.php", [this](const Request& request, Response& response, const httplib::ContentReader&) { upload(request, response); });
    server.Post("/app/api/op/remove\\.php", [this](const Request& request, Response& response, const httplib::ContentReader&) { remove(request, response); });
    server.Post("/app/controls/init\\.php", [this](const Request& request, Response& response, const httplib::ContentReader&) { status(request, response); });
    // httplib tries the patterns in order; the busiest address goes first.
    server.Get("/u/.*", [this](const Request& request, Response& response) { image(request, response); });
    server.Get("/app/api/op/search_redirect\\.php", [this](const Request& request, Response& response) { searchRedirect(request, response); });
    server.Get("/docs/(privacy|terms)\\.html", [this](const Request& request, Response& response) { policyPage(request, response); });

    server.set_logger([](const Request& request, const Response& response) {
        const auto* context = ConnectionContext::current();
        const size_t bytes = response.body.size() + (context ? context->pendingFileSize() : 0);
        RequestLog::writeLine(RequestLog::format(request, response.status, bytes, context ? context->elapsedMilliseconds() : 0));
    });
    // The errors httplib answers itself, before routing (a malformed request line or header,
    // a target too long): a short body, and the connection ends, as nothing on it can be
    // trusted any more. Handled, so that httplib frames the body with a Content-Length.
    server.set_error_handler(httplib::Server::HandlerWithResponse([](const Request&, Response& response) {
        const auto* context = ConnectionContext::current();
        if (!context || context->routed())
            return httplib::Server::HandlerResponse::Unhandled;
        response.set_content(std::to_string(response.status) + "\n", "text/plain");
        closeAfterResponse(response);
        return httplib::Server::HandlerResponse::Handled;
    }));
    server.set_exception_handler([](const Request&, Response& response, std::exception_ptr exception) {
        try {
            if (exception)
                std::rethrow_exception(exception);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "vexo-backend: request failed: %s\n", error.what());
        } catch (...) {
            std::fprintf(stderr, "vexo-backend: request failed\n");
        }
        response.headers.clear();
        replyJSON(response, 500, { { "status", 0 }, { "error", "internal error" } });
        closeAfterResponse(response);
    });
}

httplib::Server::HandlerResponse Routes::preRoute(const httplib::Request& request, httplib::Response& response)
{
    if (auto* context = ConnectionContext::current())
        context->markRouted();
    const std::string& path = request.path;
    const bool isGet = request.method == "GET" || request.method == "HEAD";
    const char* allowed = nullptr;
    if (path == uploadPath || path == removePath || path == statusPath)
        allowed = request.method == "POST" ? "" : "POST";
    else if (path == redirectPath || path == privacyPath || path == termsPath || path.starts_with(uploadsPrefix))
        allowed = isGet ? "" : "GET, HEAD";

    if (allowed && !*allowed) {
        // A GET with a body is served, but httplib would leave the body unread.
        if (isGet && carriesBody(request))
            closeAfterResponse(response);
        return httplib::Server::HandlerResponse::Unhandled;
    }
    if (allowed) {
        response.status = 405;
        response.set_header("Allow", allowed);
        response.set_content("Method not allowed\n", "text/plain");
    } else {
        response.status = 404;
        response.set_content("Not found\n", "text/plain");
    }
    if (carriesBody(request))
        closeAfterResponse(response);
    return httplib::Server::HandlerResponse::Handled;
}

int Routes::expectContinue(const httplib::Request& request, httplib::Response& response)
{
    // A client that waits for "100 Continue" sends no body if told no: the address, the
    // method and the declared length are checked first.
    if (preRoute(request, response) == httplib::Server::HandlerResponse::Handled) {
        closeAfterResponse(response);
        return response.status;
    }
    const bool isUpload = request.path == uploadPath;
    if (request.method == "POST") {
        const auto bodyStatus = RequestBody::check(request, isUpload ? m_maxUploadBytes + multipartOverhead : maxFormBytes);
        if (bodyStatus != RequestBody::Status::Complete) {
            const int code = refuseBody(bodyStatus, response);
            if (isUpload)
                uploadFailed(response, code, code == 413 ? "image too large" : "the body needs a plain Content-Length");
            else
                replyJSON(response, code, { { "status", 0 } });
            return code;
        }
    }
    return 100;
}

void Routes::upload(const httplib::Request& request, httplib::Response& response)
{
    const auto boundary = MultipartBody::boundary(request.get_header_value("Content-Type"));
    if (!boundary) {
        closeAfterResponse(response);
        return uploadFailed(response, 400, "not a multipart/form-data request");
    }
    std::string body;
    const auto bodyStatus = RequestBody::read(request, m_maxUploadBytes + multipartOverhead, body);
    if (bodyStatus != RequestBody::Status::Complete) {
        const int code = refuseBody(bodyStatus, response);
        return uploadFailed(response, code, code == 413 ? "image too large" : code == 411 ? "the body needs a plain Content-Length" : code == 408 ? "the body came too slowly" : "incomplete body");
    }
    const auto parts = MultipartBody::parse(body, *boundary);
    if (!parts)
        return uploadFailed(response, 400, "malformed multipart body");
    if (parts->size() != 1 || parts->front().name != "image")
        return uploadFailed(response, 400, "expected one part named image");
    const std::string_view image = parts->front().content;
    if (image.size() > m_maxUploadBytes)
        return uploadFailed(response, 413, "image too large");
    if (!JPEGProbe::isJPEG(image))
        return uploadFailed(response, 400, "not a JPEG");

    const auto result = m_store.store(image);
    if (!result.stored) {
        if (result.error == UploadStore::StoreError::NoSpace)
            return uploadFailed(response, 507, "the server has no room for uploads now");
        return uploadFailed(response, 500, "could not store the image");
    }
    replyJSON(response, 200,
        {
            { "imageUrl", m_publicURL + uploadsPrefix + result.stored->publicId + ".jpg" },
            { "fileName", result.stored->removalName },
            { "status", 1 },
        });
}

void Routes::remove(const httplib::Request& request, httplib::Response& response)
{
    const auto fields = readForm(request, response);
    if (!fields)
        return;
    const auto removalName = firstField(*fields, "remove_id");
    // The format check comes first: any other text touches nothing.
    const bool removed = removalName && RandomName::isValid(*removalName) && m_store.remove(*removalName);
    replyJSON(response, 200, { { "status", removed ? 1 : 0 } });
}

void Routes::status(const httplib::Request& request, httplib::Response& response)
{
    const auto fields = readForm(request, response);
    if (!fields)
        return;
    const auto key = firstField(*fields, "api");
    if (!key || !m_apiKey.matches(*key))
        return replyJSON(response, 403, { { "status", 0 } });
    response.status = 200;
    response.set_content(m_statusReply, jsonType);
}

void Routes::searchRedirect(const httplib::Request& request, httplib::Response& response)
{
    const auto questionMark = request.target.find('?');
    const std::string_view query = questionMark == std::string::npos ? std::string_view {} : std::string_view(request.target).substr(questionMark + 1);
    auto location = m_searchRedirect.location(query);
    if (!location) {
        response.status = 400;
        response.set_content(PolicyPages::errorPage("Bad request", location.error()), htmlType);
        return;
    }
    response.set_redirect(location.value(), 302);
    response.set_header("Cache-Control", "no-store");
    response.set_header("Referrer-Policy", "no-referrer");
}

void Routes::policyPage(const httplib::Request& request, httplib::Response& response)
{
    response.status = 200;
    response.set_content(request.path == privacyPath ? m_privacyPage : m_termsPage, htmlType);
}

void Routes::image(const httplib::Request& request, httplib::Response& response)
{
    // "/u/" + 32 hex digits + ".jpg", and nothing else, before the name comes near a file.
    const std::string_view path = request.path;
    const std::string_view name = path.substr(std::string_view(uploadsPrefix).size());
    std::optional<OpenFile> file;
    if (name.size() == RandomName::length + 4 && name.ends_with(".jpg") && RandomName::isValid(name.substr(0, RandomName::length)))
        file = m_store.open(name.substr(0, RandomName::length));
    auto* context = ConnectionContext::current();
    if (!file || !context) {
        response.status = 404;
        response.set_content("Not found\n", "text/plain");
        return;
    }
    // The headers carry the length; the bytes follow with sendfile once httplib has written
    // them (for HEAD, nothing follows).
    response.status = 200;
    response.set_header("Content-Type", "image/jpeg");
    response.set_header("Accept-Ranges", "none");
    response.set_header("Content-Length", std::to_string(file->size()));
    if (request.method != "HEAD")
        context->sendFileAfterHeaders(std::move(*file));
}

}

/*
 * Wires the service's addresses into a route table and holds their handlers. The constructor
 * registers each route with its limits, its refusal reply and its admission check. An upload
 * passes through admit, then startUpload (a file in incoming/ that leaves no name behind), then
 * the reader filling that file, then upload() checking the outcome and the JPEG header, and last
 * the store's asynchronous save, whose callback writes the JSON reply and calls done. remove() and
 * status() read form fields, and image() serves stored pictures by name. The policy pages and the
 * status reply are rendered once, at construction.
 */
#include "backend/Routes.h"

#include "backend/JPEGProbe.h"
#include "backend/MultipartBody.h"
#include "backend/PolicyPages.h"
#include "backend/RandomName.h"
#include "backend/RequestBody.h"
#include "backend/UploadStore.h"

#include "kit/foundation/PercentEncoding.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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
constexpr const char* noRoomReason = "the server has no room for uploads now";

void replyJSON(HTTPResponse& response, int status, const nlohmann::ordered_json& body)
{
    response.status = status;
    response.setContent(body.dump(), jsonType);
}

// Every upload error has the same shape: status 0 and a short text under "error".
void uploadFailed(HTTPResponse& response, int status, const std::string& reason)
{
    replyJSON(response, status, { { "status", 0 }, { "error", reason } });
}

// The reply of a refused upload, in the upload's own form.
void refuseUpload(HTTPResponse& response, const Refusal& refusal)
{
    // 411 and 413 get fixed wording; other refusals, such as 400, 507 or 429 from the admission
    // check, keep their own reason. RouteTable::refuse adds Retry-After after this returns.
    switch (refusal.status) {
    case 411:
        return uploadFailed(response, 411, "the body needs a plain Content-Length");
    case 413:
        return uploadFailed(response, 413, "image too large");
    default:
        return uploadFailed(response, refusal.status, refusal.reason);
    }
}

// Form addresses answer any refusal with a bare {"status": 0} under the refusal's status code.
void refuseForm(HTTPResponse& response, const Refusal& refusal)
{
    replyJSON(response, refusal.status, { { "status", 0 } });
}

// The fields of a form body; on a malformed form the reply ({"status": 0}, 400) is made and
// the result is absent.
std::optional<std::vector<std::pair<std::string, std::string>>> readForm(const HTTPRequest& request, HTTPResponse& response)
{
    auto fields = kit::parseFormURLEncoded(request.body);
    // When this is empty the reply has already been written, so the caller only needs to return.
    if (!fields)
        replyJSON(response, 400, { { "status", 0 } });
    return fields;
}

std::optional<std::string> firstField(const std::vector<std::pair<std::string, std::string>>& fields, std::string_view name)
{
    // When a name is repeated, the first value wins.
    for (const auto& [key, value] : fields) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

// Whether the file holds a JPEG, by its header. The file is mapped rather than read: the
// header is usually within its first kilobytes.
bool holdsJPEG(int fd, size_t size)
{
    // Mapping zero bytes fails, so an empty file is ruled out before mmap.
    if (size == 0)
        return false;
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED)
        return false;
    const bool isJPEG = JPEGProbe::isJPEG(std::string_view(static_cast<const char*>(mapped), size));
    ::munmap(mapped, size);
    return isJPEG;
}

}

// page() gives a value for both of these paths, and the dereferences rely on that. m_incomingDir
// is -1 when the directory cannot be opened; startUpload then refuses every upload.
Routes::Routes(const Config& config, UploadStore& store)
    : m_maxUploadBytes(config.maxUploadBytes)
    , m_store(store)
    , m_apiKey(config.apiKey)
    , m_searchRedirect(config.searchEngines)
    , m_quota(config.uploadQuotaBytes, config.uploadQuotaPeriodSeconds)
    , m_statusReply(config.status.toJSON().dump())
    , m_privacyPage(*PolicyPages::page(privacyPath, config.retentionSeconds))
    , m_termsPage(*PolicyPages::page(termsPath, config.retentionSeconds))
    , m_incomingDir(::open((store.dataDir() + "/incoming").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
    // The busiest address first.
    m_table.add(Route {
        .path = uploadsPrefix,
        .prefix = true,
        .methods = Route::Get,
        .handle = [this](HTTPRequest& request, HTTPResponse& response) { image(request, response); },
    });
    // The body limit is the image limit plus room for the multipart framing; UploadBody checks the
    // image limit itself again as the content arrives.
    m_table.add(Route {
        .path = uploadPath,
        .methods = Route::Post,
        .body = Route::Body::Upload,
        .maxBodyBytes = m_maxUploadBytes + multipartOverhead,
        .refuse = refuseUpload,
        .admit = [this](const HTTPRequest& request, uint64_t bodyBytes) -> std::optional<Refusal> {
            // The quota is asked last, so a request refused for its type or for lack of room never
            // reaches it.
            if (!MultipartBody::boundary(request.field("Content-Type").value_or("")))
                return Refusal { 400, "not a multipart/form-data request" };
            // Below the free-space reserve, nothing is read that could not be stored.
            if (!m_store.hasRoomFor(bodyBytes))
                return Refusal { 507, noRoomReason };
            // What one client address may upload per period: a person never meets it, a
            // script filling the disk does.
            const auto verdict = m_quota.take(request.client, bodyBytes);
            if (!verdict.allowed)
                return Refusal { 429, "too much uploaded from this address; try again later", verdict.retryAfterSeconds };
            return std::nullopt;
        },
        .startUpload = [this](const HTTPRequest& request) { return startUpload(request); },
        .handleAsync = [this](HTTPRequest& request, HTTPResponse& response, kit::CompletionHandler<void()> done) { upload(request, response, std::move(done)); },
    });
    // Marked blocking because removal goes to the store, so it runs on a worker thread and not on
    // the event thread.
    m_table.add(Route {
        .path = removePath,
        .methods = Route::Post,
        .body = Route::Body::Form,
        .maxBodyBytes = maxFormBytes,
        .blocking = true,
        .refuse = refuseForm,
        .handle = [this](HTTPRequest& request, HTTPResponse& response) { remove(request, response); },
    });
    m_table.add(Route {
        .path = statusPath,
        .methods = Route::Post,
        .body = Route::Body::Form,
        .maxBodyBytes = maxFormBytes,
        .refuse = refuseForm,
        .handle = [this](HTTPRequest& request, HTTPResponse& response) { status(request, response); },
    });
    m_table.add(Route {
        .path = redirectPath,
        .methods = Route::Get,
        .handle = [this](HTTPRequest& request, HTTPResponse& response) { searchRedirect(request, response); },
    });
    for (const char* path : { privacyPath, termsPath }) {
        // `page` refers to the member string and the lambda keeps that reference, so each request
        // serves the text rendered once here.
        const std::string& page = std::string_view(path) == privacyPath ? m_privacyPage : m_termsPage;
        m_table.add(Route {
            .path = path,
            .methods = Route::Get,
            .handle = [&page](HTTPRequest&, HTTPResponse& response) { response.setContent(page, htmlType); },
        });
    }
}

Routes::~Routes()
{
    if (m_incomingDir >= 0)
        ::close(m_incomingDir);
}

std::unique_ptr<UploadBody> Routes::startUpload(const HTTPRequest& request)
{
    // The boundary is parsed again here, because admit only checked that one exists.
    const auto boundary = MultipartBody::boundary(request.field("Content-Type").value_or(""));
    if (!boundary || m_incomingDir < 0)
        return nullptr;
    // An unnamed file: nothing is left behind if the service stops half-way. Where the file
    // system has none, a named one whose name goes at once (start-up clears incoming/ of any
    // left by a crash in between).
    int fd = ::openat(m_incomingDir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // These errors mean the file system or kernel offers no O_TMPFILE; any other error is reported
    // below.
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        const std::string name = RandomName::generate() + ".body";
        // O_EXCL and O_NOFOLLOW make the open fail rather than reuse an existing file or follow a
        // link of that name.
        fd = ::openat(m_incomingDir, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::unlinkat(m_incomingDir, name.c_str(), 0);
    }
    if (fd < 0) {
        std::fprintf(stderr, "vexo-backend: cannot create a file for an upload: %s\n", std::strerror(errno));
        return nullptr;
    }
    // Ownership of fd passes to the UploadBody, which closes it.
    return std::make_unique<UploadBody>(*boundary, fd, m_maxUploadBytes);
}

void Routes::upload(HTTPRequest& request, HTTPResponse& response, kit::CompletionHandler<void()> done)
{
    UploadBody& body = *request.upload;
    // Each failure writes its reply and calls done() at once; only a clean image goes on to the
    // JPEG check and the store.
    switch (body.finish()) {
    case UploadBody::Outcome::Malformed:
        uploadFailed(response, 400, "malformed multipart body");
        return done();
    case UploadBody::Outcome::NotOneImagePart:
        uploadFailed(response, 400, "expected one part named image");
        return done();
    case UploadBody::Outcome::TooLarge:
        uploadFailed(response, 413, "image too large");
        return done();
    case UploadBody::Outcome::WriteFailed:
        uploadFailed(response, 500, "could not store the image");
        return done();
    case UploadBody::Outcome::Image:
        break;
    }
    // Only the image bytes are probed, and the file holds nothing else, because UploadBody writes
    // only the image part.
    if (!holdsJPEG(body.fd(), body.imageBytes())) {
        uploadFailed(response, 400, "not a JPEG");
        return done();
    }
    // The store copies the picture out of the body's file and answers once the upload is
    // durable, from a thread of its own; the connection waits without holding a thread.
    m_store.storeAsync(UploadStore::FileRange { body.fd(), 0, body.imageBytes() },
        [this, &response, done = std::move(done)](UploadStore::StoreResult result) mutable {
            // `response` is captured by reference, so it must stay alive until this callback has
            // run and called done().
            if (!result.stored) {
                if (result.error == UploadStore::StoreError::NoSpace)
                    uploadFailed(response, 507, noRoomReason);
                else
                    uploadFailed(response, 500, "could not store the image");
            } else {
                // imageUrl has the "/u/" + name + ".jpg" form that image() accepts, and fileName
                // carries the removal name that remove() expects as remove_id.
                replyJSON(response, 200,
                    {
                        { "imageUrl", m_publicURL + uploadsPrefix + result.stored->publicId + ".jpg" },
                        { "fileName", result.stored->removalName },
                        { "status", 1 },
                    });
            }
            done();
        });
}

void Routes::remove(HTTPRequest& request, HTTPResponse& response)
{
    const auto fields = readForm(request, response);
    if (!fields)
        return;
    const auto removalName = firstField(*fields, "remove_id");
    // The format check comes first: any other text touches nothing.
    const bool removed = removalName && RandomName::isValid(*removalName) && m_store.remove(*removalName);
    // The reply is 200 either way, and status says whether anything was removed, so a missing,
    // malformed or unknown name all give status 0.
    replyJSON(response, 200, { { "status", removed ? 1 : 0 } });
}

void Routes::status(HTTPRequest& request, HTTPResponse& response)
{
    const auto fields = readForm(request, response);
    if (!fields)
        return;
    const auto key = firstField(*fields, "api");
    // A missing key and a wrong key both give 403.
    if (!key || !m_apiKey.matches(*key))
        return replyJSON(response, 403, { { "status", 0 } });
    response.status = 200;
    response.setContent(m_statusReply, jsonType);
}

void Routes::searchRedirect(HTTPRequest& request, HTTPResponse& response)
{
    // The location is built from the query alone; on failure the error text becomes the page's
    // reason.
    auto location = m_searchRedirect.location(request.query);
    if (!location) {
        response.status = 400;
        response.setContent(PolicyPages::errorPage("Bad request", location.error()), htmlType);
        return;
    }
    response.status = 302;
    response.setHeader("Location", location.value());
    // The redirect is not cached, and no-referrer keeps the next hop from receiving a Referer.
    response.setHeader("Cache-Control", "no-store");
    response.setHeader("Referrer-Policy", "no-referrer");
}

void Routes::image(HTTPRequest& request, HTTPResponse& response)
{
    // "/u/" + 32 hex digits + ".jpg", and nothing else, before the name comes near a file.
    const std::string_view name = std::string_view(request.path).substr(std::string_view(uploadsPrefix).size());
    std::optional<OpenFile> file;
    // E.g. "/u/0123456789abcdef0123456789abcdef.jpg" leaves a 36-character name. Any other length,
    // ".JPG", or any digit that is not lower-case hex never reaches the store.
    if (name.size() == RandomName::length + 4 && name.ends_with(".jpg") && RandomName::isValid(name.substr(0, RandomName::length)))
        file = m_store.open(name.substr(0, RandomName::length));
    // A malformed name and a name the store does not have get the same 404.
    if (!file) {
        response.status = 404;
        response.setContent("Not found\n", "text/plain");
        return;
    }
    response.setHeader("Content-Type", "image/jpeg");
    response.setHeader("Accept-Ranges", "none");
    // The open file moves into the response, which takes over its descriptor.
    response.file = std::move(file);
}

}

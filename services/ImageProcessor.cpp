/*
 * Builds and sends the backend requests through the shared URL session. An upload first empties
 * the current-search record, then scales the picture and encodes it as JPEG. It sends the JPEG as
 * a multipart form, and handleUploadResponse folds the JSON reply back into the record. Replacing
 * or resetting the backend name calls removeUploadedImage, so a superseded upload is deleted
 * rather than left behind. Downloads only accept http and https addresses, and they decode the
 * picture on the main thread.
 */
#include "services/ImageProcessor.h"

#include "kit/foundation/DispatchQueue.h"
#include "kit/foundation/JSON.h"
#include "kit/foundation/PercentEncoding.h"
#include "kit/foundation/URL.h"
#include "kit/foundation/URLSession.h"
#include "kit/foundation/UUID.h"
#include "kit/graphics/Image.h"
#include "services/BackendConfiguration.h"
#include "services/DeviceInformation.h"
#include "services/Image.h"

namespace vexo {

namespace {

void append(std::vector<uint8_t>& body, std::string_view text)
{
    body.insert(body.end(), text.begin(), text.end());
}

// Reports a failure the way a failed request would: once, on the delivery queue.
void failOnDeliveryQueue(kit::CompletionHandler<void(bool)> completion)
{
    // Going through the queue keeps the completion asynchronous, so callers see the same timing
    // whether the upload failed early or on the network.
    kit::URLSession::shared().delegateQueue().async([completion = std::move(completion)]() mutable { completion(false); });
}

}

std::vector<uint8_t> ImageProcessor::multipartBody(std::string_view name, std::string_view boundary, std::span<const uint8_t> jpeg)
{
    std::vector<uint8_t> body;
    // The headers add 208 bytes plus the length of `name` around the JPEG when the boundary is a
    // 36-character UUID, so a name of up to 48 bytes needs no second allocation.
    body.reserve(jpeg.size() + 256);
    // For boundary "B" and name "f", the body reads: --B CRLF, Content-Disposition: form-data;
    // name="f"; filename="iwB.jpg" CRLF, Content-Type: image/jpeg CRLF CRLF, then the JPEG, then
    // CRLF --B-- CRLF.
    append(body, "--");
    append(body, boundary);
    append(body, "\r\n");
    append(body, "Content-Disposition: form-data; name=\"");
    append(body, name);
    append(body, "\"; filename=\"iw");
    append(body, boundary);
    append(body, ".jpg\"\r\n");
    append(body, "Content-Type: image/jpeg\r\n\r\n");
    body.insert(body.end(), jpeg.begin(), jpeg.end());
    append(body, "\r\n--");
    append(body, boundary);
    append(body, "--\r\n");
    return body;
}

void ImageProcessor::uploadImage(const std::string& name, const std::shared_ptr<kit::Image>& image, kit::CompletionHandler<void(bool)> completion)
{
    // Clearing first removes the previous search's upload on the backend and its saved-file name
    // before this picture replaces it.
    Image::shared().reset();
    Image::shared().setImageOriginal(image);

    // A null picture, or one whose JPEG encoding fails, reaches the failure path below instead of
    // being sent.
    const auto scaled = image ? resizeImage(image, maximumUploadSide, maximumUploadSide) : nullptr;
    const auto jpeg = scaled ? scaled->jpegData(uploadJPEGQuality) : std::nullopt;
    const auto url = BackendConfiguration::url("/app/api/op/fetch.php");
    if (!jpeg || !url) {
        failOnDeliveryQueue(std::move(completion));
        return;
    }

    // A fresh random boundary per upload makes it unlikely that the boundary occurs inside the
    // JPEG bytes.
    const auto boundary = kit::UUID::random().uuidString();
    // requestTimeout bounds idle time between bytes, while the resource timeout below bounds the
    // whole transfer.
    kit::URLRequest request(*url, kit::URLRequestCachePolicy::UseProtocolCachePolicy, requestTimeout);
    request.httpMethod = "POST";
    request.setValue("multipart/form-data; boundary=" + boundary, "Content-Type");
    request.timeoutIntervalForResource = BackendConfiguration::uploadTimeout();
    request.maximumResponseBodyBytes = maximumUploadReplyBytes;
    auto body = multipartBody(name, boundary, *jpeg);
    auto task = kit::URLSession::shared().uploadTask(std::move(request), std::move(body),
        [completion = std::move(completion)](std::optional<std::vector<uint8_t>> data, std::optional<kit::HTTPURLResponse> response, std::optional<kit::URLError> error) mutable {
            handleUploadResponse(data, response, error, std::move(completion));
        });
    task->resume();
}

void ImageProcessor::handleUploadResponse(const std::optional<std::vector<uint8_t>>& data, const std::optional<kit::HTTPURLResponse>&,
    const std::optional<kit::URLError>& error, kit::CompletionHandler<void(bool)> completion)
{
    // The size check repeats the session's cap, so a reply over 64 KiB fails even if the session
    // delivered it whole.
    if (!data || error || data->size() > maximumUploadReplyBytes) {
        completion(false);
        return;
    }
    // Fragments are accepted by the parser but rejected just after, so a bare string or number
    // fails like malformed JSON.
    const auto reply = kit::json::parse(std::span<const uint8_t>(*data), kit::json::Fragments::Allowed);
    if (!reply || !reply->is_object()) {
        completion(false);
        return;
    }
    auto& record = Image::shared();
    const auto imageUrl = kit::json::text(*reply, "imageUrl");
    // The address is stored even when the status turns out to be zero or missing.
    if (imageUrl)
        record.setImageUrl(*imageUrl);
    if (auto fileName = kit::json::text(*reply, "fileName")) {
        // When the record already held a backend name, that upload is removed on the backend so
        // only the newest one stays.
        if (auto earlier = record.exchangeImageFileName(*fileName))
            removeUploadedImage(*earlier);
    }
    const auto status = kit::json::wholeNumber(*reply, "status");
    // Without an address to search for, the results would open with no page and no way back:
    // that is a failed upload, which every caller reports.
    const auto address = imageUrl ? kit::URL::fromString(*imageUrl) : std::nullopt;
    completion(status && *status != 0 && address && address->isHTTPOrHTTPS());
}

void ImageProcessor::removeUploadedImage(const std::string& fileName)
{
    // With no acceptable backend address, nothing is sent and the upload stays on the backend.
    const auto url = BackendConfiguration::url("/app/api/op/remove.php");
    if (!url)
        return;
    kit::URLRequest request(*url, kit::URLRequestCachePolicy::UseProtocolCachePolicy, requestTimeout);
    request.httpMethod = "POST";
    // Form-encoded, so that a name can never add or change a field; the plain names the
    // backend issues come out byte for byte.
    const auto body = kit::formURLEncodedBody({ { "remove_id", fileName }, { "device_id", DeviceInformation::deviceIdentifier() } });
    request.httpBody = std::vector<uint8_t>(body.begin(), body.end());
    // The reply is ignored; a failed removal is not reported or retried.
    auto task = kit::URLSession::shared().dataTask(std::move(request), [](auto, auto, auto) { });
    task->resume();
}

// `image` must not be null; uploadImage checks this before calling.
std::shared_ptr<kit::Image> ImageProcessor::resizeImage(const std::shared_ptr<kit::Image>& image, double maxWidth, double maxHeight)
{
    const auto size = image->size();
    const double w = size.width, h = size.height;
    // A picture that already fits is returned as the same object, not a copy.
    if (w <= maxWidth && h <= maxHeight)
        return image;
    // The longer side is scaled to its limit: 1000 x 800 into 500 x 500 gives factor 0.5 and 500 x
    // 400, and 800 x 1000 gives 400 x 500; a square uses the height.
    const double factor = h < w ? maxWidth / w : maxHeight / h;
    auto drawn = image->drawnInto({ w * factor, h * factor });
    return drawn ? drawn : kit::Image::empty();
}

void ImageProcessor::downloadImage(const std::string& address, kit::CompletionHandler<void(std::shared_ptr<kit::Image>)> completion)
{
    // An international address is fetched in its ASCII form, as a browser would.
    const auto url = kit::URL::fromString(address, true);
    // Only web addresses: a link from outside must not make the app read a local file.
    if (!url || !url->isHTTPOrHTTPS()) {
        completion(nullptr);
        return;
    }
    kit::URLRequest request(*url, kit::URLRequestCachePolicy::UseProtocolCachePolicy, requestTimeout);
    request.setValue(downloadUserAgent, "User-Agent");
    auto task = kit::URLSession::shared().dataTask(std::move(request),
        [completion = std::move(completion)](std::optional<std::vector<uint8_t>> data, std::optional<kit::HTTPURLResponse>, std::optional<kit::URLError> error) mutable {
            // This failure path calls the completion on the session's delivery queue, not the main
            // thread.
            if (!data || error) {
                completion(nullptr);
                return;
            }
            // Decoding is moved to the main thread, where callers use the picture directly.
            kit::DispatchQueue::main().async([completion = std::move(completion), data = std::move(*data)]() mutable {
                completion(kit::Image::fromData(std::move(data)));
            });
        });
    task->resume();
}

}

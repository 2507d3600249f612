#pragma once

#include "kit/foundation/CompletionHandler.h"
#include "kit/foundation/URLError.h"
#include "kit/foundation/URLResponse.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kit {
class Image;
}

namespace vexo {

// Prepares pictures and talks to the backend: upload, removal, and downloads of pictures
// from addresses. Every request goes through the shared URL session, starts at once and is
// never retried; failures end quietly in a false or empty result.
class ImageProcessor {
public:
    // The user agent of picture downloads.
    static constexpr const char* downloadUserAgent = "Mozilla/5.0 (iPhone; CPU iPhone OS 17_3 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) CriOS/122.0.6261.89 Mobile/15E148 Safari/604.1";
    static constexpr double requestTimeout = 60;
    static constexpr double maximumUploadSide = 500;
    static constexpr double uploadJPEGQuality = 0.9;
    // The upload reply is a small JSON object; a larger one is a failure, and receiving stops
    // there.
    static constexpr size_t maximumUploadReplyBytes = 64 * 1024;

    // Empties the current-search record (removing its upload), keeps `image` in it, scales it
    // to fit 500 x 500 points, and posts it as JPEG under the form field `name`. The reply
    // fills the record; the completion gets whether the backend accepted the picture, exactly
    // once, on the URL session's delivery queue. The whole upload may take at most
    // BackendConfiguration::uploadTimeout() seconds.
    static void uploadImage(const std::string& name, const std::shared_ptr<kit::Image>& image, kit::CompletionHandler<void(bool)> completion);
    // Asks the backend to remove an upload by its removal name; nothing waits for the reply.
    static void removeUploadedImage(const std::string& fileName);
    // The picture itself when it fits the box, else a copy drawn to fit it (fractions kept);
    // an empty picture when the drawing fails.
    static std::shared_ptr<kit::Image> resizeImage(const std::shared_ptr<kit::Image>& image, double maxWidth, double maxHeight);
    // Downloads a picture. The completion runs once: on the main thread when a body arrived
    // (with the picture, or null when the bytes are not one), on the delivery queue when the
    // request failed, and at once when the text is not an http or https address.
    static void downloadImage(const std::string& address, kit::CompletionHandler<void(std::shared_ptr<kit::Image>)> completion);

    // Folds an upload reply into the current-search record; the completion gets the result:
    // true only for a non-zero whole "status" together with an "imageUrl" that is an http or
    // https address, since without one the results would have no page to show.
    static void handleUploadResponse(const std::optional<std::vector<uint8_t>>& data, const std::optional<kit::HTTPURLResponse>& response,
        const std::optional<kit::URLError>& error, kit::CompletionHandler<void(bool)> completion);

    // The multipart form body of an upload: one file part named `name`, file name
    // "iw" + boundary + ".jpg".
    static std::vector<uint8_t> multipartBody(std::string_view name, std::string_view boundary, std::span<const uint8_t> jpeg);
};

}

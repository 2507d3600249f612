#pragma once

#include "kit/graphics/Bitmap.h"
#include "kit/graphics/Geometry.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kit {

namespace imaging {
struct EncodedPicture;
}

// A picture with a size in points and a scale. Immutable from outside and safe to use from
// several threads at once.
//
// A decoded file keeps its encoded bytes and decodes pixels only when something needs them, at
// the size it needs: a JPEG shown or redrawn small is decoded with DCT scaling, and full-size
// pixels are decoded once and cached. All pixels are upright: the EXIF orientation is applied.
class Image final {
    struct PrivateTag {
        explicit PrivateTag() = default;
    };

public:
    // JPEG, PNG or WebP (JPEG APP1 Exif, PNG eXIf and WebP EXIF orientations are applied).
    // nullptr when the bytes are not a decodable picture; the header and the file's structure are
    // checked at once, so size() is known. Scale 1. Declared sizes above 100 million pixels and
    // JPEG or PNG data too short for the size it declares are not a picture either; where data
    // still runs out or breaks while decoding, the pixels from there on are transparent.
    static std::shared_ptr<Image> fromData(std::vector<uint8_t> data);
    static std::shared_ptr<Image> fromFile(const std::string& path);
    // nullptr when the buffer does not hold width * height * 4 bytes or the scale is not > 0.
    static std::shared_ptr<Image> fromBitmap(Bitmap bitmap, double scale = 1);
    // 0 x 0, no pixels (the result of a failed redraw).
    static std::shared_ptr<Image> empty();

    Image(PrivateTag, std::shared_ptr<const imaging::EncodedPicture> encoded, std::shared_ptr<const Bitmap> pixels, Size size, double scale);

    // In points, upright: pixel size / scale, or the exact size asked of drawnInto.
    Size size() const { return m_size; }
    double scale() const { return m_scale; }
    bool isEmpty() const { return m_pixelWidth == 0 || m_pixelHeight == 0; }

    // JPEG at a quality fraction mapped to libjpeg's scale (0.9 -> 90, 1.0 -> 100), transparent
    // parts laid over white. Always a fresh encoding, also for a picture that came as JPEG. A JPEG,
    // or a PNG that is not turned, goes from decoder to encoder a band of rows at a time.
    // nullopt for an empty image or a quality that is not a number.
    std::optional<std::vector<uint8_t>> jpegData(double quality) const;
    std::optional<std::vector<uint8_t>> pngData() const;

    // Draws the whole picture into a new bitmap of `size` points at scale 1, filling it, with area
    // averaging when shrinking. The result's size() is exactly `size`; its pixel buffer is that
    // size rounded up, and the picture is stretched over all of it (no part-covered edge row).
    // A decoded file that has not been decoded whole is drawn while it decodes, holding a few
    // rows of it at a time (WebP: decoded at the size), so the full-size pixels are never made.
    // nullptr when either side is not > 0 or not finite, or is absurdly large.
    std::shared_ptr<Image> drawnInto(Size size) const;

    // Upright full-size pixels, decoded on first use and cached.
    std::shared_ptr<const Bitmap> bitmap() const;
    // Upright pixels at least `atLeastPixels` large in both directions where the codec can decode
    // smaller cheaply (JPEG DCT scaling to 1/2, 1/4, 1/8); otherwise the full bitmap.
    std::shared_ptr<const Bitmap> bitmap(Size atLeastPixels) const;
    // The part of the picture inside `rect` (points), widened to whole pixels and clipped to the
    // picture; same scale. nullptr when nothing is left.
    std::shared_ptr<Image> cropped(Rect rect) const;

private:
    // Full-size pixels for a one-off use: the cached ones if decoded already, otherwise decoded
    // for the caller alone, so a single save does not keep a large buffer alive.
    std::shared_ptr<const Bitmap> fullBitmapForOneUse() const;

    std::shared_ptr<const imaging::EncodedPicture> m_encoded {};
    Size m_size {};
    double m_scale { 1 };
    int m_pixelWidth { 0 };
    int m_pixelHeight { 0 };

    mutable std::once_flag m_fullOnce {};
    mutable std::shared_ptr<const Bitmap> m_full {};
    mutable std::atomic<bool> m_hasFull { false };
    mutable std::mutex m_reducedLock {};
    mutable std::shared_ptr<const Bitmap> m_reduced {};
    mutable int m_reducedDenominator { 0 };
};

}

/*
 * Each Image holds either encoded bytes, decoded only when pixels are needed, or ready pixels. The
 * pixel accessors choose between the cached full bitmap, one cached reduced decode, and a decode
 * made for one use only. m_hasFull is set with release ordering after m_full is written, so
 * readers can skip the once_flag and the lock. m_reduced is guarded by m_reducedLock. Every
 * factory and encoder here catches std::bad_alloc and returns nullptr or nullopt in its place.
 * Images made by drawnInto and cropped are pixel-backed.
 */
#include "kit/graphics/Image.h"

#include "kit/foundation/FileManager.h"
#include "kit/graphics/ImageCodecs.h"
#include "kit/graphics/ImageJpeg.h"
#include "kit/graphics/ImagePng.h"
#include "kit/graphics/ImageResample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace kit {

namespace {

// Sides beyond this are refused by drawnInto rather than allocated.
constexpr double maxDrawnSide = 32768;

// One shared 0 x 0 bitmap for every image without pixels, so an empty image allocates none of its
// own. It is const, so every holder shares it read-only.
std::shared_ptr<const Bitmap> emptyBitmap()
{
    static const auto bitmap = std::make_shared<const Bitmap>();
    return bitmap;
}

}

Image::Image(PrivateTag, std::shared_ptr<const imaging::EncodedPicture> encoded, std::shared_ptr<const Bitmap> pixels, Size size, double scale)
    : m_encoded(std::move(encoded))
    , m_size(size)
    , m_scale(scale)
{
    // An encoded picture takes its upright pixel size from the header, and its pixels stay
    // undecoded until asked for.
    if (m_encoded) {
        m_pixelWidth = m_encoded->width();
        m_pixelHeight = m_encoded->height();
    } else {
        // A null pixels pointer, as empty() passes, falls back to the shared 0 x 0 bitmap. This
        // keeps m_full non-null whenever m_hasFull is true.
        m_full = pixels ? std::move(pixels) : emptyBitmap();
        m_hasFull = true;
        m_pixelWidth = m_full->width;
        m_pixelHeight = m_full->height;
    }
}

std::shared_ptr<Image> Image::fromData(std::vector<uint8_t> data)
{
    try {
        auto encoded = imaging::inspectPicture(std::move(data));
        if (!encoded)
            return nullptr;
        const Size size { double(encoded->width()), double(encoded->height()) };
        // At scale 1 the point size equals the upright pixel size.
        return std::make_shared<Image>(PrivateTag {}, std::move(encoded), nullptr, size, 1.0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::shared_ptr<Image> Image::fromFile(const std::string& path)
{
    try {
        auto data = FileManager::defaultManager().contentsAtPath(path);
        // A path that cannot be read gives nullptr, as undecodable bytes do.
        return data ? fromData(std::move(*data)) : nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::shared_ptr<Image> Image::fromBitmap(Bitmap bitmap, double scale)
{
    // Rejects scales that would make the point size infinite or NaN, and buffers whose length does
    // not match the sides. For example, a 3 x 2 bitmap needs exactly 24 bytes.
    if (!std::isfinite(scale) || scale <= 0 || bitmap.width < 0 || bitmap.height < 0
        || bitmap.rgba.size() != size_t(bitmap.width) * size_t(bitmap.height) * 4)
        return nullptr;
    // Point size is pixels divided by scale: 200 x 100 pixels at scale 2 give 100 x 50 points.
    const Size size { bitmap.width / scale, bitmap.height / scale };
    return std::make_shared<Image>(PrivateTag {}, nullptr, std::make_shared<const Bitmap>(std::move(bitmap)), size, scale);
}

std::shared_ptr<Image> Image::empty()
{
    return std::make_shared<Image>(PrivateTag {}, nullptr, nullptr, Size {}, 1.0);
}

std::shared_ptr<const Bitmap> Image::bitmap() const
{
    // Fast path. The acquire load pairs with the release store below, so once the flag reads true,
    // m_full is fully visible without touching the once_flag.
    if (m_hasFull.load(std::memory_order_acquire))
        return m_full;
    // call_once makes concurrent first callers wait for a single decode. The flag is stored after
    // m_full, so no reader sees true before the pixels are set.
    std::call_once(m_fullOnce, [this] {
        m_full = imaging::decodePicture(*m_encoded, 1);
        m_hasFull.store(true, std::memory_order_release);
    });
    return m_full;
}

std::shared_ptr<const Bitmap> Image::bitmap(Size atLeastPixels) const
{
    if (m_hasFull.load(std::memory_order_acquire))
        return m_full;
    // Only a JPEG gets a denominator above 1. Every other format falls through to the full, cached
    // decode.
    const int denominator = imaging::cheapDenominator(*m_encoded, atLeastPixels);
    if (denominator == 1)
        return bitmap();
    // Only the latest reduced decode is kept. Asking for a different denominator replaces it, so
    // alternating between sizes decodes again each time.
    std::lock_guard lock(m_reducedLock);
    if (m_reducedDenominator != denominator) {
        m_reduced = imaging::decodePicture(*m_encoded, denominator);
        m_reducedDenominator = denominator;
    }
    return m_reduced;
}

std::shared_ptr<const Bitmap> Image::fullBitmapForOneUse() const
{
    if (m_hasFull.load(std::memory_order_acquire))
        return m_full;
    // The decode is not stored in m_full, so the caller's pointer is its only owner and the buffer
    // is freed after use.
    return imaging::decodePicture(*m_encoded, 1);
}

std::optional<std::vector<uint8_t>> Image::jpegData(double quality) const
{
    if (isEmpty() || std::isnan(quality))
        return std::nullopt;
    // 0.9 becomes 90. Values outside 0...1 are clamped, so 1.5 gives 100 and -1 gives 0.
    const int libjpegQuality = int(std::lround(std::clamp(quality, 0.0, 1.0) * 100));
    try {
        // Straight from the encoded bytes, rows streaming where they can: no full-size bitmap
        // cached or left behind.
        if (m_encoded && !m_hasFull.load(std::memory_order_acquire))
            return imaging::encodeJpegFromPicture(*m_encoded, libjpegQuality);
        // Reached only when full pixels already exist, because a pixel-backed image always has
        // m_hasFull set. fullBitmapForOneUse therefore returns the cached pixels and decodes
        // nothing.
        return imaging::encodeJpeg(*fullBitmapForOneUse(), libjpegQuality);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<std::vector<uint8_t>> Image::pngData() const
{
    if (isEmpty())
        return std::nullopt;
    try {
        // PNG output always goes through full-size pixels, decoded for this call alone when they
        // are not cached.
        return imaging::encodePng(*fullBitmapForOneUse());
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::shared_ptr<Image> Image::drawnInto(Size size) const
{
    // The isfinite checks reject NaN and infinity. The upper limit keeps the int conversions below
    // in range.
    if (!std::isfinite(size.width) || !std::isfinite(size.height) || size.width <= 0 || size.height <= 0
        || size.width > maxDrawnSide || size.height > maxDrawnSide)
        return nullptr;
    // A hair of tolerance so 375.00000000001 (from w * f) still means 375 pixels.
    const int width = std::max(1, int(std::ceil(size.width - 1e-6)));
    // Example: 100.4 points gives ceil(100.399999) = 101 pixels. 1e-7 points rounds to 0 and is
    // raised to 1.
    const int height = std::max(1, int(std::ceil(size.height - 1e-6)));
    try {
        std::shared_ptr<const Bitmap> pixels;
        // An empty source still yields a transparent bitmap of the asked size, because resize
        // fills it with zeros.
        if (isEmpty()) {
            auto blank = std::make_shared<Bitmap>();
            blank->width = width;
            blank->height = height;
            blank->rgba.resize(size_t(width) * size_t(height) * 4);
            pixels = std::move(blank);
        } else if (!m_hasFull.load(std::memory_order_acquire)) {
            // Decoded through the resampler, never whole.
            pixels = imaging::decodeResampled(*m_encoded, width, height);
        } else if (m_full->width == width && m_full->height == height) {
            pixels = m_full; // already the asked size: share the pixels
        } else {
            // Resampled from the cached full pixels into a new buffer.
            pixels = std::make_shared<const Bitmap>(imaging::resample(*m_full, width, height));
        }
        // Stored at scale 1 with the exact asked size. size() may therefore be fractional while
        // the buffer is rounded up.
        return std::make_shared<Image>(PrivateTag {}, nullptr, std::move(pixels), size, 1.0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::shared_ptr<Image> Image::cropped(Rect rect) const
{
    if (isEmpty() || std::isnan(rect.x()) || std::isnan(rect.y()) || std::isnan(rect.width()) || std::isnan(rect.height()))
        return nullptr;
    // Pixels per point along each axis (the scale, or a drawn picture's rounded-up buffer).
    const double perPointX = m_pixelWidth / m_size.width;
    const double perPointY = m_pixelHeight / m_size.height;
    // Edges round outward and are clipped to the picture. At 2 pixels per point, x from 10.3 to
    // 20.6 becomes pixels 20 to 42 (floor 20.6, ceil 41.2). The 1e-6 nudges stop a boundary like
    // 40.0000001 from spilling into one more pixel.
    const double left = std::clamp(std::floor(rect.minX() * perPointX + 1e-6), 0.0, double(m_pixelWidth));
    const double right = std::clamp(std::ceil(rect.maxX() * perPointX - 1e-6), 0.0, double(m_pixelWidth));
    const double top = std::clamp(std::floor(rect.minY() * perPointY + 1e-6), 0.0, double(m_pixelHeight));
    const double bottom = std::clamp(std::ceil(rect.maxY() * perPointY - 1e-6), 0.0, double(m_pixelHeight));
    // The negated comparisons also turn away a NaN edge, not only a rect that misses the picture
    // or shrinks to nothing.
    if (!(right > left) || !(bottom > top))
        return nullptr;
    try {
        // The crop copies from full-size pixels, which are decoded and cached here when needed.
        const auto full = bitmap();
        Bitmap part;
        part.width = int(right - left);
        part.height = int(bottom - top);
        part.rgba.resize(size_t(part.width) * size_t(part.height) * 4);
        const size_t rowBytes = size_t(part.width) * 4;
        for (int y = 0; y < part.height; ++y) {
            // Row y of the part starts at source row top + y, column left. Each row is one
            // contiguous run of part.width pixels.
            const uint8_t* from = full->rgba.data() + (size_t(top) + size_t(y)) * size_t(full->width) * 4 + size_t(left) * 4;
            std::memcpy(part.rgba.data() + size_t(y) * rowBytes, from, rowBytes);
        }
        // The part keeps this image's scale, so its point size is its pixel size divided by
        // m_scale.
        return fromBitmap(std::move(part), m_scale);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}

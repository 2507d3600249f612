#include "kit/graphics/ImageCodecs.h"

#include "kit/graphics/ImageJpeg.h"
#include "kit/graphics/ImageOrientation.h"
#include "kit/graphics/ImagePng.h"
#include "kit/graphics/ImageResample.h"
#include "kit/graphics/ImageWebp.h"

#include <cmath>
#include <cstring>

namespace kit::imaging {

int EncodedPicture::width() const
{
    return orientationSwapsAxes(orientation) ? storedHeight : storedWidth;
}

int EncodedPicture::height() const
{
    return orientationSwapsAxes(orientation) ? storedWidth : storedHeight;
}

std::shared_ptr<const EncodedPicture> inspectPicture(std::vector<uint8_t> bytes)
{
    auto picture = std::make_shared<EncodedPicture>();
    const uint8_t* data = bytes.data();
    const size_t size = bytes.size();
    if (auto jpeg = inspectJpeg(data, size)) {
        picture->format = PictureFormat::jpeg;
        picture->storedWidth = jpeg->width;
        picture->storedHeight = jpeg->height;
        picture->orientation = jpeg->orientation;
    } else if (auto png = inspectPng(data, size)) {
        picture->format = PictureFormat::png;
        picture->storedWidth = png->width;
        picture->storedHeight = png->height;
        picture->orientation = png->orientation;
    } else if (auto webp = inspectWebp(data, size)) {
        picture->format = PictureFormat::webp;
        picture->storedWidth = webp->width;
        picture->storedHeight = webp->height;
        picture->orientation = webp->orientation;
    } else {
        return nullptr;
    }
    picture->bytes = std::move(bytes);
    return picture;
}

int cheapDenominator(const EncodedPicture& picture, Size pixels)
{
    if (picture.format != PictureFormat::jpeg || !std::isfinite(pixels.width) || !std::isfinite(pixels.height))
        return 1;
    const bool swaps = orientationSwapsAxes(picture.orientation);
    const double neededWidth = swaps ? pixels.height : pixels.width;
    const double neededHeight = swaps ? pixels.width : pixels.height;
    for (int denominator : { 8, 4, 2 }) {
        if (jpegScaledLength(picture.storedWidth, denominator) >= neededWidth
            && jpegScaledLength(picture.storedHeight, denominator) >= neededHeight)
            return denominator;
    }
    return 1;
}

std::shared_ptr<const Bitmap> decodePicture(const EncodedPicture& picture, int denominator)
{
    const uint8_t* data = picture.bytes.data();
    const size_t size = picture.bytes.size();
    std::shared_ptr<Bitmap> bitmap;
    switch (picture.format) {
    case PictureFormat::jpeg:
        bitmap = decodeJpeg(data, size, picture.orientation, denominator);
        break;
    case PictureFormat::png:
        bitmap = decodePng(data, size, picture.orientation);
        denominator = 1;
        break;
    case PictureFormat::webp:
        bitmap = decodeWebp(data, size, picture.orientation);
        denominator = 1;
        break;
    }
    if (bitmap)
        return bitmap;
    // The header promised a size; keep it, with nothing drawn.
    auto blank = std::make_shared<Bitmap>();
    blank->width = jpegScaledLength(picture.width(), denominator);
    blank->height = jpegScaledLength(picture.height(), denominator);
    blank->rgba.resize(size_t(blank->width) * size_t(blank->height) * 4);
    return blank;
}

std::shared_ptr<const Bitmap> decodeResampled(const EncodedPicture& picture, int width, int height)
{
    const uint8_t* data = picture.bytes.data();
    const size_t size = picture.bytes.size();
    // Drawn in the stored orientation, turned once small.
    const bool swaps = orientationSwapsAxes(picture.orientation);
    const int storedWidth = swaps ? height : width;
    const int storedHeight = swaps ? width : height;
    std::unique_ptr<RowDecoder> rows;
    if (picture.format == PictureFormat::jpeg)
        rows = openJpegRows(data, size, cheapDenominator(picture, Size { double(width), double(height) }));
    else if (picture.format == PictureFormat::png)
        rows = openPngRows(data, size);

    Bitmap stored;
    if (rows) {
        RowResampler resampler(rows->width(), rows->height(), storedWidth, storedHeight);
        constexpr int band = 16;
        const size_t stride = size_t(rows->width()) * 4;
        std::vector<uint8_t> bandPixels(size_t(band) * stride);
        uint8_t* pointers[band] {};
        for (int i = 0; i < band; ++i)
            pointers[i] = bandPixels.data() + size_t(i) * stride;
        while (resampler.rowsAdded() < rows->height()) {
            const int got = rows->readRows(pointers, band);
            for (int i = 0; i < got; ++i)
                resampler.addRow(pointers[i]);
            if (got < band)
                break;
        }
        stored = resampler.finish();
    } else if (picture.format == PictureFormat::webp) {
        stored = decodeWebpScaled(data, size, storedWidth, storedHeight);
    } else {
        // An interlaced PNG or a JPEG that does not start: the whole picture, upright already.
        return std::make_shared<const Bitmap>(resample(*decodePicture(picture, 1), width, height));
    }
    return std::make_shared<const Bitmap>(turnedUpright(std::move(stored), picture.orientation));
}

std::optional<std::vector<uint8_t>> encodeJpegFromPicture(const EncodedPicture& picture, int quality)
{
    const uint8_t* data = picture.bytes.data();
    const size_t size = picture.bytes.size();
    if (picture.format == PictureFormat::jpeg) {
        if (auto jpeg = reencodeJpeg(data, size, picture.orientation, quality))
            return jpeg;
    } else if (picture.format == PictureFormat::png && (picture.orientation <= 2 || picture.orientation > 8)) {
        if (auto rows = openPngRows(data, size))
            return encodeJpegRows(*rows, picture.orientation == 2 ? 2 : 1, quality, false);
    }
    return encodeJpeg(*decodePicture(picture, 1), quality);
}

}

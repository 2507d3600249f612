#include "kit/graphics/ImageCodecs.h"

#include "kit/graphics/ImageJpeg.h"
#include "kit/graphics/ImageOrientation.h"
#include "kit/graphics/ImagePng.h"
#include "kit/graphics/ImageWebp.h"

#include <cmath>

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

}

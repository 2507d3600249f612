#pragma once

#include "kit/graphics/Bitmap.h"
#include "kit/graphics/Geometry.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kit::imaging {

enum class PictureFormat { jpeg, png, webp };

// The encoded bytes of a picture whose header has been checked, kept so pixels can be decoded
// later at the size a consumer needs.
struct EncodedPicture {
    std::vector<uint8_t> bytes;
    PictureFormat format { PictureFormat::jpeg };
    int storedWidth { 0 };
    int storedHeight { 0 };
    int orientation { 1 }; // EXIF, 1...8

    // Size once turned upright.
    int width() const;
    int height() const;
};

// Recognises JPEG, PNG and WebP by their signature and checks the header (see inspectJpeg and
// friends). nullptr when the bytes are not a picture that can be decoded.
std::shared_ptr<const EncodedPicture> inspectPicture(std::vector<uint8_t> bytes);

// The largest JPEG DCT scale divisor (8, 4, 2 or 1) whose upright result is still at least
// `pixels` in both directions; 1 for formats that cannot decode smaller cheaply.
int cheapDenominator(const EncodedPicture& picture, Size pixels);

// Upright pixels at 1/denominator of the stored size (denominator > 1 only for JPEG). When the
// data fails part way or at all, the missing pixels are transparent; the size is always right.
std::shared_ptr<const Bitmap> decodePicture(const EncodedPicture& picture, int denominator);

}

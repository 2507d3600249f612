#pragma once

#include "kit/graphics/Bitmap.h"
#include "kit/graphics/Geometry.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kit::imaging {

// Declared sizes beyond this many pixels are refused as not a picture: more than a phone camera
// or a screenshot produces, and past it a header of a few bytes could ask for gigabytes.
constexpr int64_t maxPicturePixels = 100'000'000;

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
// data runs out or breaks part way or at all, decoding stops there and the missing pixels are
// transparent; the size is always right.
std::shared_ptr<const Bitmap> decodePicture(const EncodedPicture& picture, int denominator);

// The whole picture drawn upright over width x height pixels (see RowResampler), decoded as small
// as the format allows and never whole: JPEG rows at a reduced DCT scale and PNG rows go through
// the resampler as they are decoded, WebP is decoded straight to the size. The turn of the EXIF
// orientation is applied to the small result. Missing data is transparent.
std::shared_ptr<const Bitmap> decodeResampled(const EncodedPicture& picture, int width, int height);

// Full-size JPEG of the upright picture at libjpeg `quality`, transparent parts laid over white,
// with rows going from the decoder to the encoder where the format and orientation allow, so no
// full-size bitmap is made. nullopt when it cannot be encoded.
std::optional<std::vector<uint8_t>> encodeJpegFromPicture(const EncodedPicture& picture, int quality);

}

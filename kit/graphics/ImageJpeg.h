#pragma once

#include "kit/graphics/Bitmap.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kit::imaging {

struct JpegHeader {
    int width { 0 }; // as stored, before orientation
    int height { 0 };
    int orientation { 1 };
};

// Checks a JPEG without decoding its pixels: the marker structure up to the scan, a header
// libjpeg accepts, a supported colour space, and an end-of-image marker after the scan (so a
// truncated file is refused here rather than decoded half grey).
std::optional<JpegHeader> inspectJpeg(const uint8_t* data, size_t size);

// libjpeg's size for a picture decoded at 1/denominator (1, 2, 4 or 8): each side rounded up.
inline int jpegScaledLength(int length, int denominator) { return (length + denominator - 1) / denominator; }

// Decodes at 1/denominator using DCT scaling and turns the result upright for `orientation`.
// When the data turns out corrupt part way, the rows that could not be decoded are transparent.
// nullptr only when decoding cannot start.
std::shared_ptr<Bitmap> decodeJpeg(const uint8_t* data, size_t size, int orientation, int denominator);

// Baseline JPEG, 4:2:0, at libjpeg quality 1...100. Transparent parts are laid over white.
std::optional<std::vector<uint8_t>> encodeJpeg(const Bitmap& bitmap, int quality);

// Re-encodes a JPEG at `quality`, upright, without keeping its pixels: band by band when the
// orientation keeps the row order (1 or 2), otherwise through one full-size buffer that is
// released on return. nullopt when the data cannot be decoded.
std::optional<std::vector<uint8_t>> reencodeJpeg(const uint8_t* data, size_t size, int orientation, int quality);

}

#pragma once

#include "kit/graphics/Bitmap.h"
#include "kit/graphics/ImageRowDecoder.h"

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
// libjpeg accepts, a supported colour space, a size within maxPicturePixels, an end-of-image
// marker after the scan, and (Huffman coding) at least a bit of data for each block, so a
// truncated file is refused here rather than decoded half grey.
std::optional<JpegHeader> inspectJpeg(const uint8_t* data, size_t size);

// libjpeg's size for a picture decoded at 1/denominator (1, 2, 4 or 8): each side rounded up.
inline int jpegScaledLength(int length, int denominator) { return (length + denominator - 1) / denominator; }

// Stored rows at 1/denominator (DCT scaling). A sequential picture's rows stop where its data runs
// out or breaks. nullptr when decoding cannot start.
std::unique_ptr<RowDecoder> openJpegRows(const uint8_t* data, size_t size, int denominator);

// Decodes at 1/denominator using DCT scaling and turns the result upright for `orientation`.
// When the data turns out short or corrupt part way, the rows that could not be decoded are
// transparent. nullptr only when decoding cannot start.
std::shared_ptr<Bitmap> decodeJpeg(const uint8_t* data, size_t size, int orientation, int denominator);

// Baseline JPEG, 4:2:0, at libjpeg quality 1...100. Transparent parts are laid over white.
std::optional<std::vector<uint8_t>> encodeJpeg(const Bitmap& bitmap, int quality);

// Encodes the rows of `rows` upright at `quality` without keeping its pixels: band by band when
// the orientation keeps the row order (1 or 2), otherwise through one full-size buffer that is
// released on return. Rows the decoder could not give are white. `opaque` skips the check for
// transparency of each row.
std::optional<std::vector<uint8_t>> encodeJpegRows(RowDecoder& rows, int orientation, int quality, bool opaque);

// Re-encodes a JPEG at `quality`, upright, through encodeJpegRows. nullopt when the data cannot
// be decoded.
std::optional<std::vector<uint8_t>> reencodeJpeg(const uint8_t* data, size_t size, int orientation, int quality);

}

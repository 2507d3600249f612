#pragma once

#include "kit/graphics/Bitmap.h"
#include "kit/graphics/ImageRowDecoder.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kit::imaging {

struct PngHeader {
    int width { 0 }; // as stored, before orientation
    int height { 0 };
    int orientation { 1 };
};

// Checks the signature, the header chunk, a size within maxPicturePixels, that the chunks run
// whole to IEND and that the image data is long enough to hold the rows (a truncated file is
// refused), and reads the orientation of an eXIf chunk.
std::optional<PngHeader> inspectPng(const uint8_t* data, size_t size);

// Stored rows as 8-bit RGBA, stopping where the data breaks. nullptr when libpng refuses the
// header or the picture is interlaced.
std::unique_ptr<RowDecoder> openPngRows(const uint8_t* data, size_t size);

// Decodes to 8-bit RGBA and turns the picture upright, rows straight into place unless the
// picture is interlaced. Rows past where the data breaks are transparent. nullptr when libpng
// refuses the data.
std::shared_ptr<Bitmap> decodePng(const uint8_t* data, size_t size, int orientation);

// RGB when every pixel is opaque, RGBA otherwise.
std::optional<std::vector<uint8_t>> encodePng(const Bitmap& bitmap);

}

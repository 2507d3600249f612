#pragma once

#include "kit/graphics/Bitmap.h"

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

// Checks the signature, the header chunk and that the chunks run whole to IEND (a truncated file
// is refused), and reads the orientation of an eXIf chunk.
std::optional<PngHeader> inspectPng(const uint8_t* data, size_t size);

// Decodes to 8-bit RGBA and turns the picture upright. nullptr when libpng refuses the data.
std::shared_ptr<Bitmap> decodePng(const uint8_t* data, size_t size, int orientation);

// RGB when every pixel is opaque, RGBA otherwise.
std::optional<std::vector<uint8_t>> encodePng(const Bitmap& bitmap);

}

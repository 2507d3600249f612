#pragma once

#include "kit/graphics/Bitmap.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace kit::imaging {

struct WebpHeader {
    int width { 0 }; // as stored, before orientation
    int height { 0 };
    int orientation { 1 };
};

// Checks the RIFF container (whole, so a truncated file is refused), the bitstream header and a
// size within maxPicturePixels, and reads the orientation of an EXIF chunk. Animations are refused: only still pictures are shown.
std::optional<WebpHeader> inspectWebp(const uint8_t* data, size_t size);

// Decodes to RGBA and turns the picture upright. nullptr when libwebp refuses the data.
std::shared_ptr<Bitmap> decodeWebp(const uint8_t* data, size_t size, int orientation);

// Decodes the stored picture straight to width x height with libwebp's scaler (area averaging
// when shrinking), so the full size is never held. Where the data fails, the rest is transparent.
Bitmap decodeWebpScaled(const uint8_t* data, size_t size, int width, int height);

}

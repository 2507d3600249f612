#pragma once

#include <cstddef>
#include <cstdint>

namespace kit::imaging {

// Reads the orientation tag (0x0112) of IFD0 from an EXIF block: either a bare TIFF structure
// ("II*\0" / "MM\0*", as in PNG eXIf) or one behind the "Exif\0\0" prefix (JPEG APP1, most WebP
// EXIF chunks). Returns 1..8, or 1 when the block is malformed or has no orientation.
int exifOrientation(const uint8_t* data, size_t size);

}

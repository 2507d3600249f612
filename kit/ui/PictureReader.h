#pragma once

#include "kit/foundation/DispatchQueue.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kit {

class Image;

// The one way a picture from outside the app is read: a file from the file or photo picker,
// the camera's capture, the inbox, a file or a picture on the pasteboard. Every one is held to
// the same size cap before anything is decoded, and the decoder to the kit's pixel budget; the
// picture's pixels are decoded only when something draws or encodes it.
class PictureReader {
public:
    // Larger files and copied pictures are not read: no picture anyone searches with is this big.
    static constexpr size_t maximumBytes = 64 * 1024 * 1024;

    // The picture in a regular file (a link to one is followed) of at most maximumBytes; nothing
    // for a larger file, a FIFO or a device (refused without blocking), or what is no JPEG,
    // PNG or WebP within the pixel budget.
    static std::shared_ptr<Image> imageAtPath(const std::string& path);
    // The picture in bytes another program handed over; nothing beyond maximumBytes.
    static std::shared_ptr<Image> imageFromData(std::vector<uint8_t> data);
    // The background queue pictures are read on, so no file read stalls the main thread.
    static DispatchQueue& queue();
};

}

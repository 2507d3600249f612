#pragma once

#include <cstdint>
#include <vector>

namespace kit {

// Pixels of a picture: 8-bit RGBA, straight (not premultiplied) alpha, rows top to bottom, stride width * 4.
struct Bitmap {
    int width { 0 };
    int height { 0 };
    std::vector<uint8_t> rgba;
};

}

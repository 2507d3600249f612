#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vexo::test {

// Small files that declare far more picture than they hold, made in the test.
class HostilePictures {
public:
    enum class Expect { refused, accepted };
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        Expect expect { Expect::refused };
        int width { 0 }; // upright, for the accepted ones
        int height { 0 };
    };

    // 1-bit grey PNG of black rows, width x height, an eXIf orientation unless 1, and its zlib
    // stream cut after `keepImageData` bytes (whole when larger than the stream).
    static std::vector<uint8_t> blackPng(int width, int height, int orientation = 1, size_t keepImageData = SIZE_MAX);
    // A tiny real JPEG whose frame header is changed to declare width x height.
    static std::vector<uint8_t> jpegDeclaring(int width, int height, bool progressive);
    // A WebP whose bitstream header declares width x height and whose data stops a few bytes in.
    static std::vector<uint8_t> webpDeclaring(int width, int height, bool lossless);

    // The table: extreme declared sizes, data that runs out, an EXIF turn of a large PNG.
    static std::vector<Case> all();
};

}

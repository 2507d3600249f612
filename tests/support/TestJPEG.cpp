/*
 * Makes deterministic noise JPEGs: the pixel bytes come from a seeded linear congruential sequence
 * and are compressed with TurboJPEG, and image() decodes the result into a kit::Image.
 */
#include "tests/support/TestJPEG.h"

#include "kit/graphics/Image.h"

#include <turbojpeg.h>

#include <stdexcept>
#include <vector>

namespace vexo::test {

std::string TestJPEG::make(int width, int height, unsigned seed, int quality)
{
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    unsigned state = seed * 2654435761u + 1;
    for (auto& value : pixels) {
        state = state * 1664525u + 1013904223u;
        // Each byte is the top eight bits of the next state, so equal seeds give equal pictures.
        value = static_cast<unsigned char>(state >> 24);
    }
    tjhandle handle = tjInitCompress();
    if (!handle)
        throw std::runtime_error("TestJPEG: no compressor");
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int result = tjCompress2(handle, pixels.data(), width, 0, height, TJPF_RGB, &jpeg, &size, TJSAMP_420, quality, 0);
    std::string bytes;
    if (result == 0)
        bytes.assign(reinterpret_cast<const char*>(jpeg), size);
    // Freed on both paths; when compression succeeded, the bytes were copied out first.
    tjFree(jpeg);
    tjDestroy(handle);
    if (result != 0)
        throw std::runtime_error("TestJPEG: compression failed");
    return bytes;
}

std::shared_ptr<kit::Image> TestJPEG::image(int width, int height, unsigned seed)
{
    const auto jpeg = make(width, height, seed);
    return kit::Image::fromData(std::vector<uint8_t>(jpeg.begin(), jpeg.end()));
}

}

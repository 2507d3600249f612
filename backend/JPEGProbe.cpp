#include "backend/JPEGProbe.h"

#include <turbojpeg.h>

#include <memory>

namespace vexo::backend {

namespace {

struct DestroyHandle {
    void operator()(void* handle) const { tjDestroy(handle); }
};

}

bool JPEGProbe::isJPEG(std::string_view bytes)
{
    if (bytes.size() < 4 || static_cast<unsigned char>(bytes[0]) != 0xFF || static_cast<unsigned char>(bytes[1]) != 0xD8
        || static_cast<unsigned char>(bytes[2]) != 0xFF)
        return false;
    // A fresh decompressor for every check: after a header that fails to decode, libjpeg-turbo
    // leaves the handle mid-read, and a reused one then refuses every later picture. Creating
    // one costs a few microseconds, nothing next to storing an upload.
    const std::unique_ptr<void, DestroyHandle> decompressor(tjInitDecompress());
    if (!decompressor)
        return false;
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (tjDecompressHeader3(decompressor.get(), data, static_cast<unsigned long>(bytes.size()), &width, &height, &subsampling, &colorspace) != 0)
        return false;
    return width > 0 && height > 0;
}

}

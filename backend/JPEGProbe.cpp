#include "backend/JPEGProbe.h"

#include <turbojpeg.h>

namespace vexo::backend {

namespace {

// One decompressor per thread: creating it costs more than reading a header.
class Decompressor {
public:
    Decompressor()
        : m_handle(tjInitDecompress())
    {
    }
    ~Decompressor()
    {
        if (m_handle)
            tjDestroy(m_handle);
    }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    tjhandle handle() const { return m_handle; }

private:
    tjhandle m_handle { nullptr };
};

}

bool JPEGProbe::isJPEG(std::string_view bytes)
{
    if (bytes.size() < 4 || static_cast<unsigned char>(bytes[0]) != 0xFF || static_cast<unsigned char>(bytes[1]) != 0xD8
        || static_cast<unsigned char>(bytes[2]) != 0xFF)
        return false;
    thread_local Decompressor decompressor;
    if (!decompressor.handle())
        return false;
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (tjDecompressHeader3(decompressor.handle(), data, static_cast<unsigned long>(bytes.size()), &width, &height, &subsampling, &colorspace) != 0)
        return false;
    return width > 0 && height > 0;
}

}

/*
 * Reads the EXIF orientation from a TIFF block. TiffReader reads 16- and 32-bit values in the
 * block's byte order and checks ranges through has(). exifOrientation strips an optional
 * "Exif\0\0" prefix, checks the byte-order mark and the value 42, then scans the IFD0 entries for
 * the orientation tag.
 */
#include "kit/graphics/ImageExif.h"

#include <cstring>

namespace kit::imaging {

namespace {

class TiffReader {
public:
    TiffReader(const uint8_t* data, size_t size, bool bigEndian)
        : m_data(data)
        , m_size(size)
        , m_bigEndian(bigEndian)
    {
    }

    // Compares length against m_size - offset, not offset + length against m_size, so a huge
    // offset read from the block cannot wrap around and pass.
    bool has(size_t offset, size_t length) const { return offset <= m_size && length <= m_size - offset; }
    // Does no bounds check; callers make sure of the range first, through has() or the size >= 8
    // check.
    uint16_t u16(size_t offset) const
    {
        const uint8_t* p = m_data + offset;
        return m_bigEndian ? uint16_t((p[0] << 8) | p[1]) : uint16_t((p[1] << 8) | p[0]);
    }
    uint32_t u32(size_t offset) const
    {
        const uint8_t* p = m_data + offset;
        return m_bigEndian ? (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]
                           : (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    }

private:
    const uint8_t* m_data { nullptr };
    size_t m_size { 0 };
    bool m_bigEndian { false };
};

constexpr uint16_t orientationTag = 0x0112;
constexpr uint16_t typeShort = 3;
constexpr uint16_t typeLong = 4;

}

int exifOrientation(const uint8_t* data, size_t size)
{
    if (size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0) {
        data += 6;
        size -= 6;
    }
    if (size < 8)
        return 1;
    bool bigEndian = false;
    if (data[0] == 'M' && data[1] == 'M')
        bigEndian = true;
    else if (!(data[0] == 'I' && data[1] == 'I'))
        return 1;
    TiffReader tiff(data, size, bigEndian);
    // Offsets 2 and 4 are readable because size was checked to be at least 8.
    if (tiff.u16(2) != 42)
        return 1;
    const size_t ifd = tiff.u32(4);
    if (!tiff.has(ifd, 2))
        return 1;
    const unsigned count = tiff.u16(ifd);
    for (unsigned i = 0; i < count; ++i) {
        // Entries follow the 2-byte count, 12 bytes each: with the IFD at 8, entry 1 starts at 8 +
        // 2 + 12 = 22.
        const size_t entry = ifd + 2 + size_t(i) * 12;
        if (!tiff.has(entry, 12))
            return 1;
        if (tiff.u16(entry) != orientationTag)
            continue;
        const uint16_t type = tiff.u16(entry + 2);
        unsigned value = 0;
        if (type == typeShort)
            value = tiff.u16(entry + 8);
        else if (type == typeLong)
            value = tiff.u32(entry + 8);
        // The first orientation entry decides. A type other than SHORT or LONG, or a value outside
        // 1..8, gives 1.
        return value >= 1 && value <= 8 ? int(value) : 1;
    }
    return 1;
}

}

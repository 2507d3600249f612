/*
 * Builds small picture files in memory whose headers declare huge sizes while holding little data.
 * PNGs are written chunk by chunk around a hand-built zlib stream of zeros from BitWriter, so only
 * the kept part of a stream covering millions of rows is ever made. JPEGs start as a real 16 x 16
 * picture from libjpeg-turbo with the frame header rewritten. WebPs are a RIFF wrapper around a
 * bitstream header followed by zeros. all() gathers them with the expected outcome.
 */
#include "tests/support/HostilePictures.h"

#include <algorithm>
#include <cstring>

#include <turbojpeg.h>
#include <zlib.h>

namespace vexo::test {

namespace {

using Bytes = std::vector<uint8_t>;

// Big-endian, as PNG lengths, dimensions and CRCs and the zlib checksum require.
void put32(Bytes& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(value >> shift));
}

void putLittle32(Bytes& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(uint8_t(value >> shift));
}

// Length, type, body, then a CRC-32 over type and body only, which is why start is taken after the
// length is written.
void putChunk(Bytes& png, const char* type, const Bytes& body)
{
    put32(png, uint32_t(body.size()));
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), body.begin(), body.end());
    put32(png, uint32_t(::crc32(0, png.data() + start, uInt(png.size() - start))));
}

// Deflate bits, least significant first; Huffman codes go in most significant bit first.
class BitWriter {
public:
    // bits(1, 1) then bits(1, 2) leave 0b011 in the low bits of the first byte.
    void bits(uint32_t value, int count)
    {
        for (int i = 0; i < count; ++i)
            bit((value >> i) & 1);
    }
    void code(uint32_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i)
            bit((value >> i) & 1);
    }
    // A partly filled last byte goes out with its unused high bits zero.
    Bytes take()
    {
        if (m_used)
            m_out.push_back(m_current);
        return std::move(m_out);
    }

private:
    void bit(uint32_t value)
    {
        // Each byte fills from its lowest bit up; m_used counts the bits already placed.
        m_current |= uint8_t(value << m_used);
        if (++m_used == 8) {
            m_out.push_back(m_current);
            m_current = 0;
            m_used = 0;
        }
    }
    Bytes m_out;
    uint8_t m_current { 0 };
    int m_used { 0 };
};

// A zlib stream of `length` zero bytes: one fixed-Huffman block of a literal zero and matches of
// 258 bytes at distance 1 (13 bits each).
Bytes zlibZeros(uint64_t length)
{
    BitWriter writer;
    writer.bits(1, 1); // last block
    writer.bits(1, 2); // fixed codes
    uint64_t left = length;
    auto literalZero = [&] { writer.code(0x30, 8); };
    // A match at distance 1 copies the byte before it, so one literal zero must come first.
    if (left) {
        literalZero();
        --left;
    }
    for (; left >= 258; left -= 258) {
        writer.code(0xC5, 8); // length 258
        writer.code(0, 5); // distance 1
    }
    for (; left; --left)
        literalZero();
    writer.code(0, 7); // end of block
    Bytes stream { 0x78, 0x01 };
    const Bytes deflate = writer.take();
    stream.insert(stream.end(), deflate.begin(), deflate.end());
    // For all-zero data Adler-32's sum A stays 1 and B gains 1 per byte, so B is length mod 65521;
    // 1000 bytes give (1000 << 16) | 1.
    const uint32_t adler = (uint32_t(length % 65521) << 16) | 1;
    put32(stream, adler);
    return stream;
}

Bytes littleEndianOrientationExif(int orientation)
{
    return { 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, uint8_t(orientation), 0, 0, 0, 0, 0, 0, 0 };
}

}

std::vector<uint8_t> HostilePictures::blackPng(int width, int height, int orientation, size_t keepImageData)
{
    Bytes png { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    Bytes header;
    put32(header, uint32_t(width));
    put32(header, uint32_t(height));
    header.insert(header.end(), { 1, 0, 0, 0, 0 }); // 1-bit grey, no interlace
    putChunk(png, "IHDR", header);
    if (orientation != 1)
        putChunk(png, "eXIf", littleEndianOrientationExif(orientation));
    // Rows of zero bits after a zero filter byte; only as much of the stream as is kept is made.
    const uint64_t rowBytes = 1 + (uint64_t(width) + 7) / 8;
    // Each row is a filter byte plus its bits rounded up to bytes: width 10000 gives 1251, and
    // 10000 rows give 12510000.
    const uint64_t rawBytes = rowBytes * uint64_t(height);
    // A 258-byte match costs 13 bits, about 159 zeros per stream byte, so 200 per kept byte plus a
    // margin always yields more stream than is kept. Keeping 20000 bytes of the 10000 x 10000
    // picture asks for 4051600 bytes. The cut stream then covers about 12300 matches, roughly 3.2
    // million bytes, a quarter of the rows.
    const uint64_t needed = keepImageData == SIZE_MAX ? rawBytes : std::min<uint64_t>(rawBytes, uint64_t(keepImageData) * 200 + 258 * 200);
    Bytes stream = zlibZeros(needed);
    // Cutting drops the end-of-block code and the checksum, leaving the stream unfinished.
    if (stream.size() > keepImageData)
        stream.resize(keepImageData);
    putChunk(png, "IDAT", stream);
    putChunk(png, "IEND", {});
    return png;
}

std::vector<uint8_t> HostilePictures::jpegDeclaring(int width, int height, bool progressive)
{
    // A real mid-grey picture supplies valid tables and scans; only the declared size is changed
    // afterwards.
    const int side = 16;
    std::vector<uint8_t> pixels(size_t(side) * side * 3, 128);
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    tjCompress2(handle, pixels.data(), side, 0, side, TJPF_RGB, &jpeg, &size, TJSAMP_420, 90, progressive ? TJFLAG_PROGRESSIVE : 0);
    Bytes bytes(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(handle);
    // Starts past the two-byte start marker and stops at the first baseline or progressive frame
    // header. The bound keeps the writes at i + 5 to i + 8 inside the buffer. Height comes before
    // width, each big-endian.
    for (size_t i = 2; i + 9 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC0 || bytes[i + 1] == 0xC2)) {
            bytes[i + 5] = uint8_t(height >> 8);
            bytes[i + 6] = uint8_t(height);
            bytes[i + 7] = uint8_t(width >> 8);
            bytes[i + 8] = uint8_t(width);
            break;
        }
    }
    return bytes;
}

std::vector<uint8_t> HostilePictures::webpDeclaring(int width, int height, bool lossless)
{
    Bytes chunk;
    if (lossless) {
        // A signature byte, then 14 bits each of width minus 1 and height minus 1, packed
        // little-endian; 10000 x 10000 stores 9999 twice.
        chunk.push_back(0x2F);
        putLittle32(chunk, uint32_t(width - 1) | (uint32_t(height - 1) << 14));
    } else {
        const uint32_t firstPartition = 10;
        // The first-partition size sits above bit 5 and the shown flag at bit 4. The three-byte
        // start code and 16-bit little-endian width and height follow, with their scaling bits
        // zero.
        const uint32_t tag = (firstPartition << 5) | (1 << 4); // key frame, version 0, shown
        chunk.insert(chunk.end(), { uint8_t(tag), uint8_t(tag >> 8), uint8_t(tag >> 16), 0x9D, 0x01, 0x2A });
        chunk.insert(chunk.end(), { uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8) });
    }
    chunk.resize(chunk.size() + 24, 0);
    Bytes webp { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P' };
    // Byte by byte: GCC 12 wrongly warns of an out-of-bounds copy for an insert here in Release.
    for (const uint8_t byte : { uint8_t('V'), uint8_t('P'), uint8_t('8'), lossless ? uint8_t('L') : uint8_t(' ') })
        webp.push_back(byte);
    putLittle32(webp, uint32_t(chunk.size()));
    webp.insert(webp.end(), chunk.begin(), chunk.end());
    // The RIFF size counts everything after its own field, so it is patched in once the file is
    // complete.
    const uint32_t riffSize = uint32_t(webp.size() - 8);
    for (int i = 0; i < 4; ++i)
        webp[size_t(4 + i)] = uint8_t(riffSize >> (8 * i));
    return webp;
}

std::vector<HostilePictures::Case> HostilePictures::all()
{
    using enum Expect;
    // Accepted cases carry the upright size: orientation 6 turns the 8000 x 6000 PNG into 6000 x
    // 8000.
    return {
        { "PNG 1 x 268435456 in 69 bytes", blackPng(1, 268435456, 1, 12), refused },
        { "PNG 268435456 x 1 in 69 bytes", blackPng(268435456, 1, 1, 12), refused },
        { "PNG 16384 x 16384 in a few hundred bytes", blackPng(16384, 16384, 1, 200), refused },
        { "PNG 10000 x 10000 with too little data for its rows", blackPng(10000, 10000, 1, 2000), refused },
        { "PNG 10000 x 10000 whose data runs out a quarter in", blackPng(10000, 10000, 1, 20000), accepted, 10000, 10000 },
        { "PNG 8000 x 6000 turned by EXIF", blackPng(8000, 6000, 6), accepted, 6000, 8000 },
        { "progressive JPEG 16384 x 16384", jpegDeclaring(16384, 16384, true), refused },
        { "JPEG 10000 x 10000 in a few hundred bytes", jpegDeclaring(10000, 10000, false), refused },
        { "progressive JPEG 10000 x 10000 in a few hundred bytes", jpegDeclaring(10000, 10000, true), refused },
        { "WebP 16383 x 16383", webpDeclaring(16383, 16383, false), refused },
        { "lossy WebP 10000 x 10000 cut short", webpDeclaring(10000, 10000, false), accepted, 10000, 10000 },
        { "lossless WebP 10000 x 10000 cut short", webpDeclaring(10000, 10000, true), accepted, 10000, 10000 },
    };
}

}

#include "kit/graphics/ImagePng.h"

#include "kit/graphics/ImageCodecs.h"
#include "kit/graphics/ImageExif.h"
#include "kit/graphics/ImageOrientation.h"

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <png.h>
#include <zlib.h>

namespace kit::imaging {

namespace {

uint32_t readBigEndian32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void appendToVector(png_structp png, png_bytep data, png_size_t length)
{
    auto* output = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    try {
        output->insert(output->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        png_error(png, "out of memory");
    }
}

void flushNothing(png_structp) { }

void ignoreWarning(png_structp, png_const_charp) { }

[[noreturn]] void jumpQuietly(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

struct MemoryInput {
    const uint8_t* data { nullptr };
    size_t size { 0 };
    size_t position { 0 };
};

void readFromMemory(png_structp png, png_bytep out, png_size_t length)
{
    auto* input = static_cast<MemoryInput*>(png_get_io_ptr(png));
    if (input->size - input->position < length)
        png_error(png, "read past the end");
    std::memcpy(out, input->data + input->position, length);
    input->position += length;
}

// A non-interlaced PNG's rows as 8-bit RGBA, one libpng row at a time. libpng reports errors by
// longjmp to the setjmp in png_jmpbuf; the state that survives the jump lives in this object.
class PngRowDecoder final : public RowDecoder {
public:
    PngRowDecoder(const uint8_t* data, size_t size)
        : m_input { data, size, 0 }
    {
        m_png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, jumpQuietly, ignoreWarning);
        if (m_png)
            m_info = png_create_info_struct(m_png);
    }
    ~PngRowDecoder()
    {
        if (m_png)
            png_destroy_read_struct(&m_png, m_info ? &m_info : nullptr, nullptr);
    }
    PngRowDecoder(const PngRowDecoder&) = delete;
    PngRowDecoder& operator=(const PngRowDecoder&) = delete;

    // False when the header cannot be read or the picture is interlaced (its rows come in passes).
    bool start()
    {
        if (!m_png || !m_info)
            return false;
        if (setjmp(png_jmpbuf(m_png)))
            return false;
        png_set_read_fn(m_png, &m_input, readFromMemory);
        // zlib checks the stream's Adler-32 only after the last row, where a mismatch would be a
        // warning at most; computing it costs a twentieth of the decode.
        png_set_option(m_png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
        // The chunks' checksums are checked by inspectPng's structure walk only; libpng checks
        // them here too, so a damaged chunk stops the rows where it starts.
        png_read_info(m_png, m_info);
        if (png_get_interlace_type(m_png, m_info) != PNG_INTERLACE_NONE)
            return false;
        const int colorType = png_get_color_type(m_png, m_info);
        png_set_expand(m_png); // palette to RGB, small grey depths to 8 bits, tRNS to alpha
        png_set_scale_16(m_png);
        if (!(colorType & PNG_COLOR_MASK_COLOR))
            png_set_gray_to_rgb(m_png);
        if (!(colorType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(m_png, m_info, PNG_INFO_tRNS))
            png_set_add_alpha(m_png, 0xFF, PNG_FILLER_AFTER);
        png_set_alpha_mode(m_png, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);
        png_read_update_info(m_png, m_info);
        m_width = int(png_get_image_width(m_png, m_info));
        m_height = int(png_get_image_height(m_png, m_info));
        return m_width > 0 && m_height > 0 && int64_t(m_width) * m_height <= maxPicturePixels
            && png_get_rowbytes(m_png, m_info) == size_t(m_width) * 4;
    }

    int width() const override { return m_width; }
    int height() const override { return m_height; }
    int readRows(uint8_t** rows, int count) override
    {
        m_rowsRead = 0;
        if (m_finished)
            return 0;
        if (setjmp(png_jmpbuf(m_png))) {
            m_finished = true;
            return m_rowsRead;
        }
        for (; m_rowsRead < count && m_row < m_height; ++m_rowsRead, ++m_row)
            png_read_row(m_png, rows[m_rowsRead], nullptr);
        m_finished = m_row >= m_height;
        return m_rowsRead;
    }

private:
    MemoryInput m_input;
    png_structp m_png { nullptr };
    png_infop m_info { nullptr };
    int m_width { 0 };
    int m_height { 0 };
    int m_row { 0 };
    int m_rowsRead { 0 };
    bool m_finished { false };
};

// The common PNG without libpng: 8-bit grey, grey and alpha, RGB or RGBA, not interlaced, no
// transparent colour and no gamma other than sRGB's, so its rows need no transformation beyond
// widening to RGBA. Inflating the image data and rebuilding rows from their filters are separate
// steps (see RowDecoder), so a consumer can run them on two threads. Chunk checksums are checked
// before rows made from their data are used, and the rows stop at a damaged chunk or broken data,
// as with libpng; the stream's Adler-32 is not checked (it would only be, after the last row).
class DirectPngRowDecoder final : public RowDecoder {
public:
    DirectPngRowDecoder(const uint8_t* data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }
    ~DirectPngRowDecoder()
    {
        if (m_inflating)
            inflateEnd(&m_stream);
    }
    DirectPngRowDecoder(const DirectPngRowDecoder&) = delete;
    DirectPngRowDecoder& operator=(const DirectPngRowDecoder&) = delete;

    // False for a PNG this decoder does not take (libpng's does).
    bool start()
    {
        if (m_size < 8 + 25)
            return false;
        const uint8_t* header = m_data + 16;
        if (readBigEndian32(m_data + 8) != 13 || std::memcmp(m_data + 12, "IHDR", 4) != 0
            || crc32(0, m_data + 12, 17) != readBigEndian32(m_data + 29))
            return false;
        const uint32_t width = readBigEndian32(header);
        const uint32_t height = readBigEndian32(header + 4);
        const int bitDepth = header[8];
        const int colorType = header[9];
        if (bitDepth != 8 || header[10] != 0 || header[11] != 0 || header[12] != 0)
            return false;
        switch (colorType) {
        case 0: m_channels = 1; break;
        case 2: m_channels = 3; break;
        case 4: m_channels = 2; break;
        case 6: m_channels = 4; break;
        default: return false;
        }
        if (width == 0 || height == 0 || int64_t(width) * height > maxPicturePixels)
            return false;
        m_width = int(width);
        m_height = int(height);
        // Chunks before the image data that would change the pixels: a transparent colour, or a
        // gamma libpng would correct to sRGB's.
        for (size_t pos = 8; m_size - pos >= 12;) {
            const uint32_t length = readBigEndian32(m_data + pos);
            const uint8_t* type = m_data + pos + 4;
            if (length > m_size - pos - 12)
                return false;
            if (std::memcmp(type, "IDAT", 4) == 0) {
                m_chunk = pos;
                break;
            }
            if (std::memcmp(type, "tRNS", 4) == 0)
                return false;
            if (std::memcmp(type, "gAMA", 4) == 0 && (length != 4 || std::abs(int64_t(readBigEndian32(type + 4)) - 45455) > 2000))
                return false;
            pos += 12 + size_t(length);
        }
        if (!m_chunk)
            return false;
        for (size_t pos = m_chunk; m_size - pos >= 12 && std::memcmp(m_data + pos + 4, "IDAT", 4) == 0;) {
            const uint32_t length = readBigEndian32(m_data + pos);
            if (length > m_size - pos - 12)
                break;
            m_fed.push_back({ pos, 0 });
            pos += 12 + size_t(length);
        }
        if (inflateInit(&m_stream) != Z_OK)
            return false;
        m_inflating = true;
        inflateValidate(&m_stream, 0);
        m_previous.assign(size_t(m_width) * size_t(m_channels), 0);
        return true;
    }

    int width() const override { return m_width; }
    int height() const override { return m_height; }

    int readRows(uint8_t** rows, int count) override
    {
        const size_t stride = packedRowBytes();
        if (m_packed.size() < size_t(count) * stride)
            m_packed.resize(size_t(count) * stride);
        const int got = readPackedRows(m_packed.data(), count);
        for (int i = 0; i < got; ++i) {
            if (!rowFromPacked(m_packed.data() + size_t(i) * stride, rows[i])) {
                m_finished = true;
                return i;
            }
        }
        return got;
    }

    size_t packedRowBytes() const override { return 1 + size_t(m_width) * size_t(m_channels); }

    int readPackedRows(uint8_t* packed, int count) override
    {
        count = std::min(count, m_height - m_rowsRead);
        if (m_finished || count <= 0)
            return 0;
        const size_t wanted = size_t(count) * packedRowBytes();
        m_stream.next_out = packed;
        m_stream.avail_out = uInt(wanted);
        while (m_stream.avail_out > 0) {
            if (m_stream.avail_in == 0 && !nextImageData())
                break;
            const int result = inflate(&m_stream, Z_NO_FLUSH);
            if (result != Z_OK)
                break; // the end of the stream, or broken data
        }
        const int got = int((wanted - m_stream.avail_out) / packedRowBytes());
        m_finished = got < count;
        m_rowsRead += got;
        return got;
    }

    bool rowFromPacked(uint8_t* packed, uint8_t* rgba) override
    {
        // The checksums of the chunks this row came from, before it is used.
        const uint64_t rowEnd = uint64_t(m_rowsBuilt++ + 1) * packedRowBytes();
        const int fed = m_fedCount.load(std::memory_order_acquire);
        for (; m_checked < fed && m_fed[size_t(m_checked)].outputStart < rowEnd; ++m_checked) {
            const uint8_t* chunk = m_data + m_fed[size_t(m_checked)].position;
            const uint32_t length = readBigEndian32(chunk);
            if (crc32(0, chunk + 4, 4 + length) != readBigEndian32(chunk + 8 + length))
                return false;
        }
        uint8_t* row = packed + 1;
        const uint8_t* above = m_previous.data();
        const int bytes = m_width * m_channels;
        const int left = m_channels;
        switch (packed[0]) {
        case 0:
            break;
        case 1:
            for (int i = left; i < bytes; ++i)
                row[i] = uint8_t(row[i] + row[i - left]);
            break;
        case 2:
            for (int i = 0; i < bytes; ++i)
                row[i] = uint8_t(row[i] + above[i]);
            break;
        case 3:
            for (int i = 0; i < left; ++i)
                row[i] = uint8_t(row[i] + (above[i] >> 1));
            for (int i = left; i < bytes; ++i)
                row[i] = uint8_t(row[i] + ((row[i - left] + above[i]) >> 1));
            break;
        case 4:
            for (int i = 0; i < left; ++i)
                row[i] = uint8_t(row[i] + above[i]);
            for (int i = left; i < bytes; ++i)
                row[i] = uint8_t(row[i] + paeth(row[i - left], above[i], above[i - left]));
            break;
        default:
            return false;
        }
        std::memcpy(m_previous.data(), row, size_t(bytes));
        widen(row, rgba);
        return true;
    }

private:
    static uint8_t paeth(int a, int b, int c)
    {
        const int p = b - c;
        const int q = a - c;
        const int pa = std::abs(p);
        const int pb = std::abs(q);
        const int pc = std::abs(p + q);
        return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
    }

    void widen(const uint8_t* row, uint8_t* rgba) const
    {
        switch (m_channels) {
        case 4:
            std::memcpy(rgba, row, size_t(m_width) * 4);
            break;
        case 3:
            for (int x = 0; x < m_width; ++x, row += 3, rgba += 4) {
                rgba[0] = row[0];
                rgba[1] = row[1];
                rgba[2] = row[2];
                rgba[3] = 255;
            }
            break;
        case 2:
            for (int x = 0; x < m_width; ++x, row += 2, rgba += 4) {
                rgba[0] = rgba[1] = rgba[2] = row[0];
                rgba[3] = row[1];
            }
            break;
        default:
            for (int x = 0; x < m_width; ++x, ++row, rgba += 4) {
                rgba[0] = rgba[1] = rgba[2] = row[0];
                rgba[3] = 255;
            }
            break;
        }
    }

    // Gives zlib the next IDAT chunks' data, as many whole ones as the staging buffer holds (zlib
    // is much slower fed the few kilobytes of each chunk that encoders write) or one larger chunk
    // as it is; false when none is left. Their checksums are checked by rowFromPacked before any
    // row inflated after they were fed is used: on the thread that rebuilds rows, where it costs
    // the inflating one nothing. So a damaged chunk stops the rows at most a staging buffer's
    // worth of image data before where it starts.
    bool nextImageData()
    {
        while (true) {
            const int first = m_fedCount.load(std::memory_order_relaxed);
            if (size_t(first) >= m_fed.size())
                return false;
            int next = first;
            size_t used = 0;
            for (; size_t(next) < m_fed.size(); ++next) {
                const uint32_t length = readBigEndian32(m_data + m_fed[size_t(next)].position);
                if (used + length > stagingBytes)
                    break;
                used += length;
            }
            if (next == first) {
                const size_t position = m_fed[size_t(first)].position;
                m_fed[size_t(first)].outputStart = m_stream.total_out;
                m_fedCount.store(first + 1, std::memory_order_release);
                m_stream.next_in = const_cast<Bytef*>(m_data + position + 8);
                m_stream.avail_in = readBigEndian32(m_data + position);
                return true;
            }
            if (m_staging.empty())
                m_staging.resize(stagingBytes);
            used = 0;
            for (int i = first; i < next; ++i) {
                FedChunk& chunk = m_fed[size_t(i)];
                const uint32_t length = readBigEndian32(m_data + chunk.position);
                std::memcpy(m_staging.data() + used, m_data + chunk.position + 8, length);
                used += length;
                chunk.outputStart = m_stream.total_out;
            }
            m_fedCount.store(next, std::memory_order_release);
            if (!used)
                continue;
            m_stream.next_in = m_staging.data();
            m_stream.avail_in = uInt(used);
            return true;
        }
    }

    static constexpr size_t stagingBytes = 256 * 1024;

    struct FedChunk {
        size_t position { 0 };
        uint64_t outputStart { 0 }; // inflated bytes before its data
    };

    const uint8_t* m_data { nullptr };
    size_t m_size { 0 };
    int m_width { 0 };
    int m_height { 0 };
    int m_channels { 0 };
    size_t m_chunk { 0 }; // the first IDAT chunk
    std::vector<FedChunk> m_fed; // the IDAT chunks, in order; the inflating thread fills in each as it feeds it
    std::atomic<int> m_fedCount { 0 };
    int m_checked { 0 }; // chunks whose checksum rowFromPacked has checked
    int m_rowsBuilt { 0 };
    z_stream m_stream {};
    bool m_inflating { false };
    bool m_finished { false };
    int m_rowsRead { 0 };
    std::vector<uint8_t> m_previous; // the row above, unfiltered, without its filter byte
    std::vector<uint8_t> m_packed; // readRows' packed rows
    std::vector<uint8_t> m_staging; // image data of small chunks, joined for zlib
};

// Bits per pixel of a PNG colour type at a bit depth; 0 for a combination PNG does not have.
int bitsPerPixel(int colorType, int bitDepth)
{
    switch (colorType) {
    case 0: return bitDepth; // grey
    case 2: return 3 * bitDepth; // RGB
    case 3: return bitDepth; // palette
    case 4: return 2 * bitDepth; // grey and alpha
    case 6: return 4 * bitDepth; // RGBA
    default: return 0;
    }
}

// libpng's write path reports errors by longjmp to the setjmp in png_jmpbuf. The state that
// survives the jump lives in this object, not in the function that calls setjmp.
class PngWriter {
public:
    PngWriter()
    {
        m_png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, ignoreWarning);
        if (m_png)
            m_info = png_create_info_struct(m_png);
    }
    ~PngWriter()
    {
        if (m_png)
            png_destroy_write_struct(&m_png, m_info ? &m_info : nullptr);
    }
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    bool write(const Bitmap& bitmap, bool opaque)
    {
        if (!m_png || !m_info)
            return false;
        if (setjmp(png_jmpbuf(m_png)))
            return false;
        m_output.reserve(size_t(bitmap.width) * size_t(bitmap.height) + 1024);
        png_set_write_fn(m_png, &m_output, appendToVector, flushNothing);
        // Level 3 keeps the fast deflate strategy; big pictures stay quick to save.
        png_set_compression_level(m_png, 3);
        png_set_IHDR(m_png, m_info, png_uint_32(bitmap.width), png_uint_32(bitmap.height), 8,
            opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(m_png, m_info);
        if (opaque)
            png_set_filler(m_png, 0, PNG_FILLER_AFTER); // drops the alpha byte of each input pixel
        const size_t stride = size_t(bitmap.width) * 4;
        for (m_row = 0; m_row < bitmap.height; ++m_row)
            png_write_row(m_png, bitmap.rgba.data() + size_t(m_row) * stride);
        png_write_end(m_png, nullptr);
        return true;
    }

    std::vector<uint8_t> takeOutput() { return std::move(m_output); }

private:
    png_structp m_png { nullptr };
    png_infop m_info { nullptr };
    std::vector<uint8_t> m_output;
    int m_row { 0 };
};

}

std::optional<PngHeader> inspectPng(const uint8_t* data, size_t size)
{
    static const uint8_t signature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    if (size < 8 + 25 || std::memcmp(data, signature, 8) != 0)
        return std::nullopt;
    PngHeader header;
    bool sawImageData = false;
    uint64_t imageDataBytes = 0;
    int bits = 0;
    size_t pos = 8;
    bool first = true;
    while (true) {
        if (size - pos < 12)
            return std::nullopt;
        const uint32_t length = readBigEndian32(data + pos);
        const uint8_t* type = data + pos + 4;
        if (length > 0x7FFFFFFFu || size - pos - 12 < length)
            return std::nullopt;
        const uint8_t* body = data + pos + 8;
        if (first) {
            if (std::memcmp(type, "IHDR", 4) != 0 || length != 13)
                return std::nullopt;
            header.width = int(std::min<uint32_t>(readBigEndian32(body), 0x7FFFFFFFu));
            header.height = int(std::min<uint32_t>(readBigEndian32(body + 4), 0x7FFFFFFFu));
            bits = bitsPerPixel(body[9], body[8]);
            first = false;
        } else if (std::memcmp(type, "eXIf", 4) == 0) {
            header.orientation = exifOrientation(body, length);
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            sawImageData = true;
            imageDataBytes += length;
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            break;
        }
        pos += 12 + size_t(length);
    }
    if (!sawImageData || bits == 0 || header.width <= 0 || header.height <= 0 || int64_t(header.width) * header.height > maxPicturePixels)
        return std::nullopt;
    // Deflate makes at most 1032 bytes of each byte (a 258-byte match in two bits), so image data
    // this short cannot hold the rows the header declares: its data runs out.
    const uint64_t rowBytes = (uint64_t(header.width) * uint64_t(bits) + 7) / 8;
    if (uint64_t(header.height) * rowBytes > (imageDataBytes + 1) * 1032)
        return std::nullopt;
    return header;
}

std::unique_ptr<RowDecoder> openPngRows(const uint8_t* data, size_t size)
{
    if (auto direct = std::make_unique<DirectPngRowDecoder>(data, size); direct->start())
        return direct;
    auto rows = std::make_unique<PngRowDecoder>(data, size);
    if (!rows->start())
        return nullptr;
    return rows;
}

std::shared_ptr<Bitmap> decodePng(const uint8_t* data, size_t size, int orientation)
{
    // Row by row straight into place, turned as they come.
    if (auto rows = openPngRows(data, size))
        return decodeUpright(*rows, orientation);
    // Interlaced: the passes fill the whole picture, through libpng's own reader.
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size))
        return nullptr;
    image.format = PNG_FORMAT_RGBA;
    const int width = int(image.width);
    const int height = int(image.height);
    if (width <= 0 || height <= 0 || int64_t(width) * height > maxPicturePixels) {
        png_image_free(&image);
        return nullptr;
    }
    // libpng's simplified reader fills a whole buffer; a turned picture goes through a second one.
    WholeOrientedDecode decode(width, height, orientation);
    if (!png_image_finish_read(&image, nullptr, decode.target(), png_int_32(decode.stride()), nullptr)) {
        png_image_free(&image);
        return nullptr;
    }
    return decode.finish();
}

std::optional<std::vector<uint8_t>> encodePng(const Bitmap& bitmap)
{
    if (bitmap.width <= 0 || bitmap.height <= 0 || bitmap.rgba.size() != size_t(bitmap.width) * size_t(bitmap.height) * 4)
        return std::nullopt;
    bool opaque = true;
    for (size_t i = 3; i < bitmap.rgba.size() && opaque; i += 4)
        opaque = bitmap.rgba[i] == 255;
    PngWriter writer;
    if (!writer.write(bitmap, opaque))
        return std::nullopt;
    return writer.takeOutput();
}

}

#include "kit/graphics/ImageJpeg.h"

#include "kit/graphics/ImageCodecs.h"
#include "kit/graphics/ImageExif.h"
#include "kit/graphics/ImageOrientation.h"

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include <sys/mman.h>

#include <jerror.h>
#include <jpeglib.h>

namespace kit::imaging {

namespace {

// libjpeg reports fatal errors through error_exit, which must not return: it jumps back into the
// member function that started the failing call. Each such function touches only members after
// setjmp, so nothing local is left in an unknown state by the jump.
struct JpegError {
    jpeg_error_mgr manager {};
    std::jmp_buf jump {};
    bool dataRanOut { false };
};

[[noreturn]] void jumpOnError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

void ignoreMessage(j_common_ptr) { }

// libjpeg goes on past the end of the data with zeros (grey); the warnings it gives then tell the
// decode where to stop instead.
void noteWarning(j_common_ptr info, int level)
{
    auto* error = reinterpret_cast<JpegError*>(info->err);
    if (level < 0 && (error->manager.msg_code == JWRN_JPEG_EOF || error->manager.msg_code == JWRN_HIT_MARKER))
        error->dataRanOut = true;
}

void installErrorHandler(JpegError& error)
{
    jpeg_std_error(&error.manager);
    error.manager.error_exit = jumpOnError;
    error.manager.output_message = ignoreMessage;
    error.manager.emit_message = noteWarning;
}

uint8_t blendOverWhite(uint8_t value, uint8_t alpha)
{
    return uint8_t((value * alpha + 255 * (255 - alpha) + 127) / 255);
}

// Turns CMYK rows (as libjpeg hands them out) into RGBA in place. Adobe writes inverted CMYK.
void cmykToRgba(uint8_t* row, int width, bool inverted)
{
    for (int x = 0; x < width; ++x) {
        uint8_t* p = row + size_t(x) * 4;
        int c = p[0], m = p[1], y = p[2], k = p[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        p[0] = uint8_t((c * k + 127) / 255);
        p[1] = uint8_t((m * k + 127) / 255);
        p[2] = uint8_t((y * k + 127) / 255);
        p[3] = 255;
    }
}

class JpegReader {
public:
    JpegReader(const uint8_t* data, size_t size)
        : m_data(data)
        , m_size(size)
    {
        installErrorHandler(m_error);
        m_info.err = &m_error.manager;
    }
    ~JpegReader()
    {
        if (m_created)
            jpeg_destroy_decompress(&m_info);
    }
    JpegReader(const JpegReader&) = delete;
    JpegReader& operator=(const JpegReader&) = delete;

    bool readHeader()
    {
        if (setjmp(m_error.jump))
            return false;
        jpeg_create_decompress(&m_info);
        m_created = true;
        jpeg_mem_src(&m_info, m_data, static_cast<unsigned long>(m_size));
        return jpeg_read_header(&m_info, TRUE) == JPEG_HEADER_OK;
    }

    bool hasSupportedColorSpace() const
    {
        switch (m_info.jpeg_color_space) {
        case JCS_GRAYSCALE:
        case JCS_YCbCr:
        case JCS_RGB:
            return m_info.num_components == (m_info.jpeg_color_space == JCS_GRAYSCALE ? 1 : 3);
        case JCS_CMYK:
        case JCS_YCCK:
            return m_info.num_components == 4;
        default:
            return false;
        }
    }

    // RGBA pixels (CMYK rows are turned into RGBA in place as they are read).
    bool start(int denominator)
    {
        if (setjmp(m_error.jump))
            return false;
        m_cmyk = m_info.jpeg_color_space == JCS_CMYK || m_info.jpeg_color_space == JCS_YCCK;
        m_info.out_color_space = m_cmyk ? JCS_CMYK : JCS_EXT_RGBA;
        m_info.scale_num = 1;
        m_info.scale_denom = static_cast<unsigned>(denominator);
        jpeg_start_decompress(&m_info);
        return m_info.output_components == 4;
    }

    // YCbCr or grey samples as stored, each component at its own sampling, without colour
    // conversion or chroma upsampling.
    bool startPlanes()
    {
        if (setjmp(m_error.jump))
            return false;
        m_info.out_color_space = m_info.jpeg_color_space;
        m_info.raw_data_out = TRUE;
        m_info.scale_num = 1;
        m_info.scale_denom = 1;
        jpeg_start_decompress(&m_info);
        return true;
    }

    // Reads the next max_v_samp_factor * 8 rows of each plane into `planes`. False when the data is
    // broken or ran out (the caller then takes the pixel path, which knows where rows stop).
    bool readPlaneRows(JSAMPIMAGE planes)
    {
        if (setjmp(m_error.jump))
            return false;
        const JDIMENSION rows = JDIMENSION(m_info.max_v_samp_factor * DCTSIZE);
        return jpeg_read_raw_data(&m_info, planes, rows) == rows && !m_error.dataRanOut;
    }

    // Reads up to `count` rows; returns how many, or -1 when the data is broken.
    int readRows(uint8_t** rows, int count)
    {
        if (setjmp(m_error.jump))
            return -1;
        m_rowsRead = 0;
        while (m_rowsRead < count && m_info.output_scanline < m_info.output_height && !m_stopped) {
            const JDIMENSION got = jpeg_read_scanlines(&m_info, rows + m_rowsRead, static_cast<JDIMENSION>(count - m_rowsRead));
            if (got == 0)
                break;
            m_rowsRead += int(got);
            // A sequential picture is decoded as it is read: rows past the end of its data would
            // be made up. A progressive one was read whole before the first row.
            m_stopped = m_error.dataRanOut && !m_info.progressive_mode;
        }
        if (m_cmyk) {
            for (int i = 0; i < m_rowsRead; ++i)
                cmykToRgba(rows[i], int(m_info.output_width), m_info.saw_Adobe_marker);
        }
        return m_rowsRead;
    }

    bool finish()
    {
        if (setjmp(m_error.jump))
            return false;
        jpeg_abort_decompress(&m_info);
        return true;
    }

    const jpeg_decompress_struct& info() const { return m_info; }

private:
    const uint8_t* m_data { nullptr };
    size_t m_size { 0 };
    JpegError m_error;
    jpeg_decompress_struct m_info {};
    bool m_created { false };
    bool m_cmyk { false };
    bool m_stopped { false };
    int m_rowsRead { 0 };
};

class JpegRowDecoder final : public RowDecoder {
public:
    JpegRowDecoder(const uint8_t* data, size_t size)
        : m_reader(data, size)
    {
    }

    bool start(int denominator) { return m_reader.readHeader() && m_reader.hasSupportedColorSpace() && m_reader.start(denominator); }

    int width() const override { return int(m_reader.info().output_width); }
    int height() const override { return int(m_reader.info().output_height); }
    int readRows(uint8_t** rows, int count) override
    {
        if (m_finished)
            return 0;
        const int got = m_reader.readRows(rows, count);
        m_finished = got < count;
        return std::max(got, 0);
    }

private:
    JpegReader m_reader;
    bool m_finished { false };
};

// A libjpeg destination that writes into a std::vector, growing it as needed.
struct VectorDestination {
    jpeg_destination_mgr manager {};
    std::vector<uint8_t>* output { nullptr };
    size_t initialSize { 0 };
};

VectorDestination* destinationOf(j_compress_ptr info) { return reinterpret_cast<VectorDestination*>(info->dest); }

void growDestination(j_compress_ptr info, size_t newSize)
{
    VectorDestination* destination = destinationOf(info);
    const size_t used = destination->output->size() - destination->manager.free_in_buffer;
    try {
        destination->output->resize(newSize);
    } catch (const std::bad_alloc&) {
        ERREXIT(info, JERR_OUT_OF_MEMORY);
    }
    destination->manager.next_output_byte = destination->output->data() + used;
    destination->manager.free_in_buffer = destination->output->size() - used;
}

void initDestination(j_compress_ptr info)
{
    VectorDestination* destination = destinationOf(info);
    destination->output->clear();
    destination->manager.free_in_buffer = 0;
    growDestination(info, destination->initialSize);
}

boolean emptyDestination(j_compress_ptr info)
{
    // libjpeg calls this only when the whole buffer is used.
    VectorDestination* destination = destinationOf(info);
    destination->manager.free_in_buffer = 0;
    growDestination(info, destination->output->size() * 2);
    return TRUE;
}

void termDestination(j_compress_ptr info)
{
    VectorDestination* destination = destinationOf(info);
    destination->output->resize(destination->output->size() - destination->manager.free_in_buffer);
}

class JpegWriter {
public:
    JpegWriter()
    {
        installErrorHandler(m_error);
        m_info.err = &m_error.manager;
        m_destination.manager.init_destination = initDestination;
        m_destination.manager.empty_output_buffer = emptyDestination;
        m_destination.manager.term_destination = termDestination;
        m_destination.output = &m_output;
    }
    ~JpegWriter()
    {
        if (m_created)
            jpeg_destroy_compress(&m_info);
    }
    JpegWriter(const JpegWriter&) = delete;
    JpegWriter& operator=(const JpegWriter&) = delete;

    bool start(int width, int height, int quality)
    {
        if (setjmp(m_error.jump))
            return false;
        setUp(width, height, quality, 4, JCS_EXT_RGBA);
        jpeg_set_quality(&m_info, std::clamp(quality, 1, 100), TRUE);
        jpeg_start_compress(&m_info, TRUE);
        return true;
    }

    // Takes YCbCr (3 components) or grey (1) planes at the given sampling factors, as
    // writePlaneRows hands them over. comp_info() tells each plane's padded size once started.
    bool startPlanes(int width, int height, int quality, int components, const int (*sampling)[2])
    {
        if (setjmp(m_error.jump))
            return false;
        setUp(width, height, quality, components, components == 1 ? JCS_GRAYSCALE : JCS_YCbCr);
        for (int c = 0; c < components; ++c) {
            m_info.comp_info[c].h_samp_factor = sampling[c][0];
            m_info.comp_info[c].v_samp_factor = sampling[c][1];
        }
        m_info.raw_data_in = TRUE;
        jpeg_set_quality(&m_info, std::clamp(quality, 1, 100), TRUE);
        jpeg_start_compress(&m_info, TRUE);
        return true;
    }

    const jpeg_compress_struct& info() const { return m_info; }

    bool writePlaneRows(JSAMPIMAGE planes)
    {
        if (setjmp(m_error.jump))
            return false;
        const JDIMENSION rows = JDIMENSION(m_info.max_v_samp_factor * DCTSIZE);
        return jpeg_write_raw_data(&m_info, planes, rows) == rows;
    }

    bool writeRows(uint8_t** rows, int count)
    {
        if (setjmp(m_error.jump))
            return false;
        m_rowsWritten = 0;
        while (m_rowsWritten < count)
            m_rowsWritten += int(jpeg_write_scanlines(&m_info, rows + m_rowsWritten, static_cast<JDIMENSION>(count - m_rowsWritten)));
        return true;
    }

    bool finish()
    {
        if (setjmp(m_error.jump))
            return false;
        jpeg_finish_compress(&m_info);
        return true;
    }

    std::vector<uint8_t> takeOutput() { return std::move(m_output); }

private:
    // The compressor for width x height pixels of `components` in `space`, with defaults set.
    // Called after the caller's setjmp, which catches libjpeg's errors from here too.
    void setUp(int width, int height, int quality, int components, J_COLOR_SPACE space)
    {
        jpeg_create_compress(&m_info);
        m_created = true;
        // A first guess at the size of a photo at this quality; the buffer doubles when it is short.
        // Guessing high costs too: the vector zero-fills what it reserves.
        const size_t pixels = size_t(width) * size_t(height);
        m_destination.initialSize = std::max<size_t>(quality >= 95 ? pixels / 2 : quality >= 80 ? pixels / 4 : pixels / 8, 16 * 1024);
        m_info.dest = &m_destination.manager;
        m_info.image_width = static_cast<JDIMENSION>(width);
        m_info.image_height = static_cast<JDIMENSION>(height);
        m_info.input_components = components;
        m_info.in_color_space = space;
        jpeg_set_defaults(&m_info);
    }

    JpegError m_error;
    jpeg_compress_struct m_info {};
    VectorDestination m_destination;
    std::vector<uint8_t> m_output;
    bool m_created { false };
    int m_rowsWritten { 0 };
};

bool isStandalone(uint8_t marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8); }
bool isStartOfFrame(uint8_t marker) { return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC; }

// A large one-off buffer straight from the kernel with its pages populated in one call, which
// costs far less than faulting them in one by one, and without a second pass to zero it.
class ScratchPixels {
public:
    explicit ScratchPixels(size_t size)
        : m_size(size)
    {
        void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        m_data = pages == MAP_FAILED ? nullptr : static_cast<uint8_t*>(pages);
    }
    ~ScratchPixels()
    {
        if (m_data)
            ::munmap(m_data, m_size);
    }
    ScratchPixels(const ScratchPixels&) = delete;
    ScratchPixels& operator=(const ScratchPixels&) = delete;

    uint8_t* data() const { return m_data; }

private:
    size_t m_size { 0 };
    uint8_t* m_data { nullptr };
};

// The row as libjpeg should read it: the row itself when it is opaque, otherwise a copy laid over
// white in slot `slot` of `blended` (made `slots` rows large on first use).
uint8_t* opaqueRow(const uint8_t* row, int width, std::vector<uint8_t>& blended, int slot, int slots)
{
    bool opaque = true;
    for (int x = 0; x < width && opaque; ++x)
        opaque = row[size_t(x) * 4 + 3] == 255;
    if (opaque)
        return const_cast<uint8_t*>(row); // libjpeg only reads input rows
    const size_t stride = size_t(width) * 4;
    if (blended.empty())
        blended.resize(size_t(slots) * stride);
    uint8_t* out = blended.data() + size_t(slot) * stride;
    for (int x = 0; x < width; ++x) {
        const uint8_t* p = row + size_t(x) * 4;
        uint8_t* q = out + size_t(x) * 4;
        q[0] = blendOverWhite(p[0], p[3]);
        q[1] = blendOverWhite(p[1], p[3]);
        q[2] = blendOverWhite(p[2], p[3]);
        q[3] = 255;
    }
    return out;
}

// Encodes opaque RGBA rows.
std::optional<std::vector<uint8_t>> encodeRows(const uint8_t* pixels, int width, int height, int quality)
{
    JpegWriter writer;
    if (!writer.start(width, height, quality))
        return std::nullopt;
    const size_t stride = size_t(width) * 4;
    constexpr int band = 16;
    uint8_t* rows[band] {};
    for (int y = 0; y < height; y += band) {
        const int count = std::min(band, height - y);
        for (int i = 0; i < count; ++i)
            rows[i] = const_cast<uint8_t*>(pixels + size_t(y + i) * stride); // libjpeg only reads input rows
        if (!writer.writeRows(rows, count))
            return std::nullopt;
    }
    if (!writer.finish())
        return std::nullopt;
    return writer.takeOutput();
}

}

std::optional<JpegHeader> inspectJpeg(const uint8_t* data, size_t size)
{
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return std::nullopt;
    JpegHeader header;
    bool sawFrame = false;
    bool sawExif = false;
    size_t scanStart = 0;
    size_t pos = 2;
    while (!scanStart) {
        if (pos >= size || data[pos] != 0xFF)
            return std::nullopt;
        while (pos < size && data[pos] == 0xFF)
            ++pos;
        if (pos >= size)
            return std::nullopt;
        const uint8_t marker = data[pos++];
        if (isStandalone(marker))
            continue;
        if (pos + 2 > size)
            return std::nullopt;
        const size_t length = (size_t(data[pos]) << 8) | data[pos + 1];
        if (length < 2 || pos + length > size)
            return std::nullopt;
        const uint8_t* segment = data + pos + 2;
        const size_t segmentSize = length - 2;
        if (marker == 0xE1 && !sawExif && segmentSize >= 6 && std::memcmp(segment, "Exif\0\0", 6) == 0) {
            header.orientation = exifOrientation(segment, segmentSize);
            sawExif = true;
        } else if (isStartOfFrame(marker)) {
            sawFrame = true;
        } else if (marker == 0xDA) {
            scanStart = pos + length;
        } else if (marker == 0xD9) {
            return std::nullopt;
        }
        pos += length;
    }
    if (!sawFrame)
        return std::nullopt;
    // Inside entropy-coded data 0xFF is always followed by 0x00 or a restart marker, so the last
    // FF D9 after the first scan is the end of the picture (a thumbnail's ends before the scan).
    bool complete = false;
    for (size_t i = size - 1; i > scanStart; --i) {
        if (data[i] == 0xD9 && data[i - 1] == 0xFF) {
            complete = true;
            break;
        }
    }
    if (!complete)
        return std::nullopt;

    JpegReader reader(data, size);
    if (!reader.readHeader() || !reader.hasSupportedColorSpace())
        return std::nullopt;
    header.width = int(reader.info().image_width);
    header.height = int(reader.info().image_height);
    if (header.width <= 0 || header.height <= 0 || int64_t(header.width) * header.height > maxPicturePixels)
        return std::nullopt;
    // Each block of each component takes at least one bit of Huffman-coded data (its DC code), so
    // a file with fewer bits than blocks cannot hold the picture it declares: its data runs out.
    if (!reader.info().arith_code) {
        uint64_t blocks = 0;
        for (int c = 0; c < reader.info().num_components; ++c)
            blocks += uint64_t(reader.info().comp_info[c].width_in_blocks) * reader.info().comp_info[c].height_in_blocks;
        if (blocks > uint64_t(size - scanStart) * 8)
            return std::nullopt;
    }
    return header;
}

std::unique_ptr<RowDecoder> openJpegRows(const uint8_t* data, size_t size, int denominator)
{
    auto rows = std::make_unique<JpegRowDecoder>(data, size);
    if (!rows->start(denominator))
        return nullptr;
    return rows;
}

std::shared_ptr<Bitmap> decodeJpeg(const uint8_t* data, size_t size, int orientation, int denominator)
{
    auto rows = openJpegRows(data, size, denominator);
    return rows ? decodeUpright(*rows, orientation) : nullptr;
}

std::optional<std::vector<uint8_t>> encodeJpeg(const Bitmap& bitmap, int quality)
{
    if (bitmap.width <= 0 || bitmap.height <= 0 || bitmap.rgba.size() != size_t(bitmap.width) * size_t(bitmap.height) * 4)
        return std::nullopt;
    JpegWriter writer;
    if (!writer.start(bitmap.width, bitmap.height, quality))
        return std::nullopt;
    const size_t stride = size_t(bitmap.width) * 4;
    constexpr int band = 16;
    std::vector<uint8_t> blended; // rows with transparency, laid over white
    uint8_t* rows[band] {};
    for (int y = 0; y < bitmap.height; y += band) {
        const int count = std::min(band, bitmap.height - y);
        for (int i = 0; i < count; ++i)
            rows[i] = opaqueRow(bitmap.rgba.data() + size_t(y + i) * stride, bitmap.width, blended, i, band);
        if (!writer.writeRows(rows, count))
            return std::nullopt;
    }
    if (!writer.finish())
        return std::nullopt;
    return writer.takeOutput();
}

std::optional<std::vector<uint8_t>> encodeJpegRows(RowDecoder& rows, int orientation, int quality, bool opaque)
{
    const int width = rows.width();
    const int height = rows.height();
    const size_t stride = size_t(width) * 4;
    if (orientation != 1 && orientation != 2) {
        // Turned or flipped upside down: the first row to encode is decoded last.
        ScratchPixels pixels(stride * size_t(height));
        if (!pixels.data())
            return std::nullopt;
        readUpright(rows, pixels.data(), orientation);
        const bool swaps = orientationSwapsAxes(orientation);
        const int uprightWidth = swaps ? height : width;
        const int uprightHeight = swaps ? width : height;
        if (!opaque) {
            uint8_t* p = pixels.data();
            for (size_t i = 0, n = size_t(width) * size_t(height); i < n; ++i, p += 4) {
                p[0] = blendOverWhite(p[0], p[3]);
                p[1] = blendOverWhite(p[1], p[3]);
                p[2] = blendOverWhite(p[2], p[3]);
                p[3] = 255;
            }
        }
        return encodeRows(pixels.data(), uprightWidth, uprightHeight, quality);
    }

    // Rows come out of the decoder in the order the encoder takes them: a band at a time. Rows
    // past the end of the data are transparent, so white.
    JpegWriter writer;
    if (!writer.start(width, height, quality))
        return std::nullopt;
    constexpr int band = 16;
    std::vector<uint8_t> bandPixels(size_t(band) * stride);
    std::vector<uint8_t> blended;
    uint8_t* decoded[band] {};
    uint8_t* encoded[band] {};
    for (int i = 0; i < band; ++i)
        decoded[i] = bandPixels.data() + size_t(i) * stride;
    bool more = true;
    for (int y = 0; y < height;) {
        const int count = std::min(band, height - y);
        const int got = more ? rows.readRows(decoded, count) : 0;
        more = got == count;
        for (int i = got; i < count; ++i)
            std::memset(decoded[i], 0, stride);
        for (int i = 0; i < count; ++i) {
            if (orientation == 2 && i < got)
                mirrorRow(decoded[i], width);
            encoded[i] = opaque && i < got ? decoded[i] : opaqueRow(decoded[i], width, blended, i, band);
        }
        if (!writer.writeRows(encoded, count))
            return std::nullopt;
        y += count;
    }
    if (!writer.finish())
        return std::nullopt;
    return writer.takeOutput();
}

namespace {

// One component's samples, padded to whole blocks on the right and whole iMCU rows below.
struct Plane {
    std::unique_ptr<ScratchPixels> samples;
    size_t stride { 0 };
    int rows { 0 };
    int width { 0 }; // the samples that are picture, without the padding
    int height { 0 };
};

bool makePlane(Plane& plane, size_t stride, int rows, int width, int height)
{
    plane.samples = std::make_unique<ScratchPixels>(stride * size_t(rows));
    plane.stride = stride;
    plane.rows = rows;
    plane.width = width;
    plane.height = height;
    return plane.samples->data() != nullptr;
}

// Repeats the last column and row of the picture into the padding, as libjpeg does for pixels,
// so the edge blocks encode without a false edge.
void padPlane(const Plane& plane)
{
    uint8_t* samples = plane.samples->data();
    for (int y = 0; y < plane.height; ++y) {
        uint8_t* row = samples + size_t(y) * plane.stride;
        std::memset(row + plane.width, row[plane.width - 1], plane.stride - size_t(plane.width));
    }
    for (int y = plane.height; y < plane.rows; ++y)
        std::memcpy(samples + size_t(y) * plane.stride, samples + size_t(plane.height - 1) * plane.stride, plane.stride);
}

// Restart intervals are 16-bit counts of MCUs.
constexpr int maxRestartInterval = 65535;
// Stripes a full-size picture is encoded in at once, each on its own thread.
constexpr int maxEncodingThreads = 4;

struct EncodedStripe {
    std::vector<uint8_t> bytes;
    size_t dataStart { 0 }; // the entropy-coded data, after the SOS segment
    size_t frameHeader { 0 }; // where the SOF segment's marker is
    size_t scanHeader { 0 }; // where the SOS segment's marker is
    uint64_t units { 0 }; // MCUs
};

// Finds the frame and scan headers of a JPEG libjpeg just wrote; false when it looks otherwise.
bool findHeaders(EncodedStripe& stripe)
{
    const std::vector<uint8_t>& bytes = stripe.bytes;
    for (size_t pos = 2; pos + 4 <= bytes.size() && bytes[pos] == 0xFF;) {
        const uint8_t marker = bytes[pos + 1];
        const size_t length = (size_t(bytes[pos + 2]) << 8) | bytes[pos + 3];
        if (marker == 0xC0)
            stripe.frameHeader = pos;
        if (marker == 0xDA) {
            stripe.scanHeader = pos;
            stripe.dataStart = pos + 2 + length;
            return stripe.frameHeader && stripe.dataStart + 2 <= bytes.size() && bytes[bytes.size() - 2] == 0xFF
                && bytes[bytes.size() - 1] == 0xD9;
        }
        pos += 2 + length;
    }
    return false;
}

// Encodes upright planes (padded as libjpeg reads them) as one baseline JPEG, in horizontal
// stripes on several threads. Each stripe is a JPEG of its own with the same tables; their
// entropy-coded data are joined with restart markers, where a decoder resets exactly what a
// fresh encoder starts from (the DC predictions, a byte-aligned bit buffer), so the picture is
// the one a single encoder makes.
std::optional<std::vector<uint8_t>> encodePlanes(const Plane* planes, int components, const int (*sampling)[2], int width, int height, int quality)
{
    int maxH = 1;
    int maxV = 1;
    for (int c = 0; c < components; ++c) {
        maxH = std::max(maxH, sampling[c][0]);
        maxV = std::max(maxV, sampling[c][1]);
    }
    const int bandRows = maxV * DCTSIZE;
    const int bands = (height + bandRows - 1) / bandRows;
    const int unitsPerBand = components == 1 ? (width + DCTSIZE - 1) / DCTSIZE : (width + maxH * DCTSIZE - 1) / (maxH * DCTSIZE);
    const int threads = std::clamp(int(std::thread::hardware_concurrency()), 1, maxEncodingThreads);
    int bandsPerStripe = (bands + threads - 1) / threads;
    bandsPerStripe = std::max(1, std::min(bandsPerStripe, maxRestartInterval / std::max(unitsPerBand, 1)));
    const int stripeCount = (bands + bandsPerStripe - 1) / bandsPerStripe;

    std::vector<EncodedStripe> stripes(static_cast<size_t>(stripeCount));
    std::vector<char> encoded(static_cast<size_t>(stripeCount), 0);
    std::atomic<int> nextStripe { 0 };
    auto encodeStripes = [&] {
        for (int s = nextStripe++; s < stripeCount; s = nextStripe++) {
            const int firstBand = s * bandsPerStripe;
            const int lastBand = std::min(bands, firstBand + bandsPerStripe);
            const int stripeHeight = std::min(height - firstBand * bandRows, (lastBand - firstBand) * bandRows);
            JpegWriter writer;
            if (!writer.startPlanes(width, stripeHeight, quality, components, sampling))
                continue;
            JSAMPROW rowPointers[3][2 * DCTSIZE] {};
            JSAMPARRAY rows[3] { rowPointers[0], rowPointers[1], rowPointers[2] };
            bool written = true;
            for (int band = firstBand; band < lastBand && written; ++band) {
                for (int c = 0; c < components; ++c) {
                    const int count = sampling[c][1] * DCTSIZE;
                    for (int i = 0; i < count; ++i)
                        rowPointers[c][i] = planes[c].samples->data() + (size_t(band) * size_t(count) + size_t(i)) * planes[c].stride;
                }
                written = writer.writePlaneRows(rows);
            }
            if (!written || !writer.finish())
                continue;
            EncodedStripe& stripe = stripes[size_t(s)];
            stripe.units = uint64_t(writer.info().MCUs_per_row) * writer.info().MCU_rows_in_scan;
            stripe.bytes = writer.takeOutput();
            encoded[size_t(s)] = findHeaders(stripe);
        }
    };
    std::vector<std::thread> helpers;
    try {
        for (int i = 1; i < std::min(threads, stripeCount); ++i)
            helpers.emplace_back(encodeStripes);
    } catch (const std::system_error&) {
        // Fewer threads; the ones there are take the rest.
    }
    encodeStripes();
    for (std::thread& helper : helpers)
        helper.join();
    for (int s = 0; s < stripeCount; ++s) {
        if (!encoded[size_t(s)] || (s + 1 < stripeCount && stripes[size_t(s)].units != stripes[0].units))
            return std::nullopt;
    }
    if (stripeCount == 1)
        return std::move(stripes[0].bytes);

    // The first stripe's headers with the whole height and a restart interval of one stripe.
    const EncodedStripe& first = stripes[0];
    std::vector<uint8_t> output;
    size_t total = first.dataStart + 6;
    for (const EncodedStripe& stripe : stripes)
        total += stripe.bytes.size() - stripe.dataStart;
    output.reserve(total);
    output.insert(output.end(), first.bytes.begin(), first.bytes.begin() + ptrdiff_t(first.scanHeader));
    output[first.frameHeader + 5] = uint8_t(height >> 8);
    output[first.frameHeader + 6] = uint8_t(height);
    output.insert(output.end(), { 0xFF, 0xDD, 0, 4, uint8_t(first.units >> 8), uint8_t(first.units) });
    output.insert(output.end(), first.bytes.begin() + ptrdiff_t(first.scanHeader), first.bytes.begin() + ptrdiff_t(first.dataStart));
    for (int s = 0; s < stripeCount; ++s) {
        const EncodedStripe& stripe = stripes[size_t(s)];
        if (s > 0)
            output.insert(output.end(), { 0xFF, uint8_t(0xD0 + (s - 1) % 8) });
        output.insert(output.end(), stripe.bytes.begin() + ptrdiff_t(stripe.dataStart), stripe.bytes.end() - 2);
    }
    output.insert(output.end(), { 0xFF, 0xD9 });
    return output;
}

// A turned or flipped JPEG re-encoded from its YCbCr (or grey) planes: decoded without colour
// conversion or chroma upsampling, each plane turned, and encoded at the turned sampling, so
// neither colour conversion runs and the full-size buffer is the planes (1.5 bytes a pixel at
// 4:2:0) rather than RGBA. nullopt for what it does not take (CMYK, RGB, other sampling, data
// that runs out); the pixel path handles those.
std::optional<std::vector<uint8_t>> reencodeJpegPlanes(const uint8_t* data, size_t size, int orientation, int quality)
{
    JpegReader reader(data, size);
    if (!reader.readHeader())
        return std::nullopt;
    const jpeg_decompress_struct& in = reader.info();
    const int components = in.num_components;
    if (!((in.jpeg_color_space == JCS_YCbCr && components == 3) || (in.jpeg_color_space == JCS_GRAYSCALE && components == 1)))
        return std::nullopt;
    int sampling[3][2] {};
    const bool swaps = orientationSwapsAxes(orientation);
    for (int c = 0; c < components; ++c) {
        const int h = in.comp_info[c].h_samp_factor;
        const int v = in.comp_info[c].v_samp_factor;
        if (h < 1 || h > 2 || v < 1 || v > 2 || (c > 0 && (h != 1 || v != 1)))
            return std::nullopt;
        sampling[c][0] = components == 1 ? 1 : swaps ? v : h;
        sampling[c][1] = components == 1 ? 1 : swaps ? h : v;
    }
    if (!reader.startPlanes())
        return std::nullopt;

    Plane stored[3];
    for (int c = 0; c < components; ++c) {
        const jpeg_component_info& component = in.comp_info[c];
        if (!makePlane(stored[c], size_t(component.width_in_blocks) * DCTSIZE, int(in.total_iMCU_rows) * component.v_samp_factor * DCTSIZE,
                int(component.downsampled_width), int(component.downsampled_height)))
            return std::nullopt;
    }
    JSAMPROW rowPointers[3][2 * DCTSIZE] {};
    JSAMPARRAY planes[3] { rowPointers[0], rowPointers[1], rowPointers[2] };
    for (JDIMENSION band = 0; band < in.total_iMCU_rows; ++band) {
        for (int c = 0; c < components; ++c) {
            const int rows = in.comp_info[c].v_samp_factor * DCTSIZE;
            for (int i = 0; i < rows; ++i)
                rowPointers[c][i] = stored[c].samples->data() + (size_t(band) * size_t(rows) + size_t(i)) * stored[c].stride;
        }
        if (!reader.readPlaneRows(planes))
            return std::nullopt;
    }
    const int width = swaps ? int(in.image_height) : int(in.image_width);
    const int height = swaps ? int(in.image_width) : int(in.image_height);
    reader.finish();

    Plane upright[3];
    int maxH = 1;
    int maxV = 1;
    for (int c = 0; c < components; ++c) {
        maxH = std::max(maxH, sampling[c][0]);
        maxV = std::max(maxV, sampling[c][1]);
    }
    const int bands = (height + maxV * DCTSIZE - 1) / (maxV * DCTSIZE);
    for (int c = 0; c < components; ++c) {
        // libjpeg's sizes for a component of the upright picture.
        const int blocksAcross = (width * sampling[c][0] + maxH * DCTSIZE - 1) / (maxH * DCTSIZE);
        const int uprightWidth = swaps ? stored[c].height : stored[c].width;
        const int uprightHeight = swaps ? stored[c].width : stored[c].height;
        if (uprightWidth != (width * sampling[c][0] + maxH - 1) / maxH || uprightHeight != (height * sampling[c][1] + maxV - 1) / maxV
            || !makePlane(upright[c], size_t(blocksAcross) * DCTSIZE, bands * sampling[c][1] * DCTSIZE, uprightWidth, uprightHeight))
            return std::nullopt;
        turnPlane(stored[c].samples->data(), stored[c].stride, stored[c].width, stored[c].height, upright[c].samples->data(),
            upright[c].stride, orientation);
        stored[c].samples.reset();
        padPlane(upright[c]);
    }
    return encodePlanes(upright, components, sampling, width, height, quality);
}

}

std::optional<std::vector<uint8_t>> reencodeJpeg(const uint8_t* data, size_t size, int orientation, int quality)
{
    // Turned or upside down: the first row to encode is decoded last, so the whole picture is
    // held; as planes where the JPEG allows.
    if (orientation >= 3 && orientation <= 8) {
        if (auto jpeg = reencodeJpegPlanes(data, size, orientation, quality))
            return jpeg;
    }
    auto rows = openJpegRows(data, size, 1);
    if (!rows)
        return std::nullopt;
    return encodeJpegRows(*rows, orientation, quality, true);
}

}

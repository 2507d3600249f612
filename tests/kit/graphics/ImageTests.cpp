#include "kit/graphics/Image.h"
#include "tests/support/BoundedChild.h"
#include "tests/support/HostilePictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>

using namespace kit;

namespace {

using Bytes = std::vector<uint8_t>;
using Pixel = std::array<uint8_t, 4>;

constexpr Pixel red { 255, 0, 0, 255 };
constexpr Pixel white { 255, 255, 255, 255 };
constexpr Pixel black { 0, 0, 0, 255 };

Bitmap makeBitmap(int width, int height, const std::function<Pixel(int x, int y)>& colour)
{
    Bitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.rgba.resize(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Pixel p = colour(x, y);
            std::memcpy(bitmap.rgba.data() + (size_t(y) * size_t(width) + size_t(x)) * 4, p.data(), 4);
        }
    }
    return bitmap;
}

Pixel pixelAt(const Bitmap& bitmap, int x, int y)
{
    Pixel p;
    std::memcpy(p.data(), bitmap.rgba.data() + (size_t(y) * size_t(bitmap.width) + size_t(x)) * 4, 4);
    return p;
}

bool near(const Pixel& a, const Pixel& b, int tolerance)
{
    for (size_t i = 0; i < 4; ++i) {
        if (std::abs(int(a[i]) - int(b[i])) > tolerance)
            return false;
    }
    return true;
}

// White, with a red square in the stored top-left corner: where it lands tells the orientation.
Bitmap cornerMarked(int width, int height, int marker)
{
    return makeBitmap(width, height, [&](int x, int y) { return x < marker && y < marker ? red : white; });
}

// Smooth gradients with a little texture, so JPEG sizes depend on the quality.
Bitmap photoLike(int width, int height)
{
    uint32_t seed = 12345;
    return makeBitmap(width, height, [&](int x, int y) {
        seed = seed * 1664525u + 1013904223u;
        const int noise = int(seed >> 27) - 16;
        return Pixel { uint8_t(std::clamp(x * 255 / width + noise, 0, 255)), uint8_t(std::clamp(y * 255 / height + noise, 0, 255)),
            uint8_t(std::clamp(128 + noise * 2, 0, 255)), 255 };
    });
}

Bytes encodeJpeg(const Bitmap& bitmap, double quality = 0.95)
{
    return *Image::fromBitmap(bitmap)->jpegData(quality);
}

Bytes encodePng(const Bitmap& bitmap)
{
    return *Image::fromBitmap(bitmap)->pngData();
}

Bytes encodeLosslessWebp(const Bitmap& bitmap)
{
    uint8_t* output = nullptr;
    const size_t size = WebPEncodeLosslessRGBA(bitmap.rgba.data(), bitmap.width, bitmap.height, bitmap.width * 4, &output);
    Bytes bytes(output, output + size);
    WebPFree(output);
    return bytes;
}

// A JPEG straight from libjpeg in a colour space the kit never writes: `components` bytes a pixel.
Bytes encodeJpegIn(J_COLOR_SPACE space, int components, int width, int height, const std::function<std::vector<uint8_t>(int x)>& pixel)
{
    jpeg_compress_struct info {};
    jpeg_error_mgr error {};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* output = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &output, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = components;
    info.in_color_space = space;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row;
    for (int x = 0; x < width; ++x) {
        const auto p = pixel(x);
        row.insert(row.end(), p.begin(), p.end());
    }
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[] = { row.data() };
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes bytes(output, output + size);
    std::free(output);
    return bytes;
}

void put16(Bytes& out, uint16_t value, bool bigEndian)
{
    out.push_back(uint8_t(bigEndian ? value >> 8 : value));
    out.push_back(uint8_t(bigEndian ? value : value >> 8));
}

void put32(Bytes& out, uint32_t value, bool bigEndian)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(value >> (bigEndian ? 24 - 8 * i : 8 * i)));
}

// A TIFF block with one IFD entry, the orientation tag, preceded by an unrelated tag.
Bytes exifTiff(int orientation, bool bigEndian)
{
    Bytes tiff;
    tiff.push_back(bigEndian ? 'M' : 'I');
    tiff.push_back(bigEndian ? 'M' : 'I');
    put16(tiff, 42, bigEndian);
    put32(tiff, 8, bigEndian);
    put16(tiff, 2, bigEndian); // entries
    put16(tiff, 0x010F, bigEndian); // Make, ASCII, 4 bytes in place
    put16(tiff, 2, bigEndian);
    put32(tiff, 4, bigEndian);
    tiff.insert(tiff.end(), { 'V', 'x', 'o', 0 });
    put16(tiff, 0x0112, bigEndian); // Orientation, SHORT, 1
    put16(tiff, 3, bigEndian);
    put32(tiff, 1, bigEndian);
    put16(tiff, uint16_t(orientation), bigEndian);
    put16(tiff, 0, bigEndian);
    put32(tiff, 0, bigEndian); // no next IFD
    return tiff;
}

Bytes withJpegExif(Bytes jpeg, int orientation, bool bigEndian = true)
{
    Bytes segment { 'E', 'x', 'i', 'f', 0, 0 };
    const Bytes tiff = exifTiff(orientation, bigEndian);
    segment.insert(segment.end(), tiff.begin(), tiff.end());
    Bytes marker { 0xFF, 0xE1 };
    put16(marker, uint16_t(segment.size() + 2), true);
    marker.insert(marker.end(), segment.begin(), segment.end());
    jpeg.insert(jpeg.begin() + 2, marker.begin(), marker.end());
    return jpeg;
}

Bytes withPngExif(Bytes png, int orientation, bool bigEndian = false)
{
    const Bytes tiff = exifTiff(orientation, bigEndian);
    Bytes chunk;
    put32(chunk, uint32_t(tiff.size()), true);
    chunk.insert(chunk.end(), { 'e', 'X', 'I', 'f' });
    chunk.insert(chunk.end(), tiff.begin(), tiff.end());
    put32(chunk, uint32_t(::crc32(0, chunk.data() + 4, uInt(chunk.size() - 4))), true);
    png.insert(png.begin() + 8 + 25, chunk.begin(), chunk.end()); // after the signature and IHDR
    return png;
}

// Turns a simple WebP (one bitstream chunk) into the extended form with an EXIF chunk.
Bytes withWebpExif(const Bytes& webp, int width, int height, int orientation, bool bigEndian = false)
{
    Bytes out { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X' };
    put32(out, 10, false);
    out.insert(out.end(), { 0x08, 0, 0, 0 }); // flags: EXIF present
    for (int value : { width - 1, height - 1 }) {
        for (int i = 0; i < 3; ++i)
            out.push_back(uint8_t(value >> (8 * i)));
    }
    out.insert(out.end(), webp.begin() + 12, webp.end());
    Bytes exif { 'E', 'x', 'i', 'f', 0, 0 };
    const Bytes tiff = exifTiff(orientation, bigEndian);
    exif.insert(exif.end(), tiff.begin(), tiff.end());
    out.insert(out.end(), { 'E', 'X', 'I', 'F' });
    put32(out, uint32_t(exif.size()), false);
    out.insert(out.end(), exif.begin(), exif.end());
    if (exif.size() % 2)
        out.push_back(0);
    const uint32_t riffSize = uint32_t(out.size() - 8);
    for (int i = 0; i < 4; ++i)
        out[size_t(4 + i)] = uint8_t(riffSize >> (8 * i));
    return out;
}

// The first luminance quantisation table of a JPEG, in zigzag order.
std::vector<int> firstQuantisationTable(const Bytes& jpeg)
{
    for (size_t pos = 2; pos + 4 < jpeg.size();) {
        if (jpeg[pos] != 0xFF)
            return {};
        const uint8_t marker = jpeg[pos + 1];
        const size_t length = (size_t(jpeg[pos + 2]) << 8) | jpeg[pos + 3];
        if (marker == 0xDB && (jpeg[pos + 4] >> 4) == 0)
            return std::vector<int>(jpeg.begin() + long(pos + 5), jpeg.begin() + long(pos + 5 + 64));
        if (marker == 0xDA)
            return {};
        pos += 2 + length;
    }
    return {};
}

enum class Format { jpeg, png, webp };

const char* formatName(Format format)
{
    switch (format) {
    case Format::jpeg:
        return "JPEG";
    case Format::png:
        return "PNG";
    case Format::webp:
        return "WebP";
    }
    return "";
}

Bytes encodeWithOrientation(Format format, const Bitmap& bitmap, int orientation, bool bigEndian)
{
    switch (format) {
    case Format::jpeg:
        return withJpegExif(encodeJpeg(bitmap), orientation, bigEndian);
    case Format::png:
        return withPngExif(encodePng(bitmap), orientation, bigEndian);
    case Format::webp:
        return withWebpExif(encodeLosslessWebp(bitmap), bitmap.width, bitmap.height, orientation, bigEndian);
    }
    return {};
}

class TemporaryFolder {
public:
    TemporaryFolder()
    {
        char pattern[] = "/tmp/vexo-image-tests-XXXXXX";
        m_path = ::mkdtemp(pattern);
    }
    ~TemporaryFolder() { std::filesystem::remove_all(m_path); }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

void writeFile(const std::string& path, const Bytes& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

}

TEST(Image, decodesEachFormatWithItsSize)
{
    const Bitmap picture = makeBitmap(24, 10, [](int x, int) { return x < 12 ? red : Pixel { 0, 0, 255, 255 }; });
    struct Case {
        const char* name;
        Bytes bytes;
        int tolerance;
    };
    const Case cases[] = {
        { "JPEG", encodeJpeg(picture), 40 },
        { "PNG", encodePng(picture), 0 },
        { "WebP", encodeLosslessWebp(picture), 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = Image::fromData(c.bytes);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->size(), (Size { 24, 10 }));
        EXPECT_EQ(image->scale(), 1);
        EXPECT_FALSE(image->isEmpty());
        const auto pixels = image->bitmap();
        ASSERT_EQ(pixels->width, 24);
        ASSERT_EQ(pixels->height, 10);
        EXPECT_TRUE(near(pixelAt(*pixels, 3, 5), red, c.tolerance));
        EXPECT_TRUE(near(pixelAt(*pixels, 20, 5), (Pixel { 0, 0, 255, 255 }), c.tolerance));
    }
}

TEST(Image, decodesGreyAndCmykJpegs)
{
    // libjpeg marks CMYK with an Adobe segment, which means the values are stored inverted (as
    // image editors write them): 255 is no ink.
    struct Case {
        const char* name;
        Bytes bytes;
        Pixel left;
        Pixel right;
    };
    const Case cases[] = {
        { "grey", encodeJpegIn(JCS_GRAYSCALE, 1, 32, 16, [](int x) { return std::vector<uint8_t> { uint8_t(x < 16 ? 40 : 220) }; }),
            { 40, 40, 40, 255 }, { 220, 220, 220, 255 } },
        { "CMYK", encodeJpegIn(JCS_CMYK, 4, 32, 16, [](int x) { return x < 16 ? std::vector<uint8_t> { 255, 0, 0, 255 } : std::vector<uint8_t> { 0, 0, 255, 255 }; }),
            red, { 0, 0, 255, 255 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = Image::fromData(c.bytes);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->size(), (Size { 32, 16 }));
        EXPECT_TRUE(near(pixelAt(*image->bitmap(), 4, 8), c.left, 6));
        EXPECT_TRUE(near(pixelAt(*image->bitmap(), 28, 8), c.right, 6));
        // The small decode and the re-encoding take the same conversion.
        EXPECT_TRUE(near(pixelAt(*image->bitmap({ 4, 2 }), 0, 1), c.left, 6));
        EXPECT_TRUE(near(pixelAt(*Image::fromData(*Image::fromData(c.bytes)->jpegData(1.0))->bitmap(), 28, 8), c.right, 8));
    }
}

// A PNG straight from libpng with every row under one filter, in small IDAT chunks, in a layout
// given by its colour type (8 bits a sample).
Bytes encodePngFiltered(const Bitmap& bitmap, int colorType, int filter)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Bytes bytes;
    png_set_write_fn(png, &bytes, [](png_structp p, png_bytep data, png_size_t length) {
        auto* out = static_cast<Bytes*>(png_get_io_ptr(p));
        out->insert(out->end(), data, data + length);
    }, nullptr);
    png_set_compression_buffer_size(png, 97);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filter);
    png_set_IHDR(png, info, png_uint_32(bitmap.width), png_uint_32(bitmap.height), 8, colorType, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const int channels = png_get_channels(png, info);
    std::vector<uint8_t> row(size_t(bitmap.width) * size_t(channels));
    for (int y = 0; y < bitmap.height; ++y) {
        for (int x = 0; x < bitmap.width; ++x) {
            const Pixel p = pixelAt(bitmap, x, y);
            uint8_t* out = row.data() + size_t(x) * size_t(channels);
            if (channels <= 2) {
                out[0] = p[0];
            } else {
                out[0] = p[0], out[1] = p[1], out[2] = p[2];
            }
            if (channels == 2 || channels == 4)
                out[channels - 1] = p[3];
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

TEST(Image, decodesEveryPngFilterAndLayout)
{
    // Every filter in every 8-bit layout, against libpng's own writer: neighbours left, above and
    // above-left all differ, so a filter that takes the wrong one shows.
    const Bitmap picture = makeBitmap(37, 40, [](int x, int y) {
        return Pixel { uint8_t(x * 7 + y * 3), uint8_t(x * x + y), uint8_t(y * y * 5 + x), uint8_t(255 - x * 2 - y) };
    });
    const struct {
        const char* name;
        int colorType;
    } layouts[] = { { "grey", PNG_COLOR_TYPE_GRAY }, { "grey and alpha", PNG_COLOR_TYPE_GRAY_ALPHA }, { "RGB", PNG_COLOR_TYPE_RGB },
        { "RGBA", PNG_COLOR_TYPE_RGBA } };
    for (const auto& layout : layouts) {
        for (int filter : { PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH }) {
            SCOPED_TRACE(std::string(layout.name) + " filter " + std::to_string(filter));
            const auto pixels = Image::fromData(encodePngFiltered(picture, layout.colorType, filter))->bitmap();
            ASSERT_EQ(pixels->width, picture.width);
            int wrong = 0;
            for (int y = 0; y < picture.height; ++y) {
                for (int x = 0; x < picture.width; ++x) {
                    Pixel expected = pixelAt(picture, x, y);
                    if (!(layout.colorType & PNG_COLOR_MASK_COLOR))
                        expected[1] = expected[2] = expected[0];
                    if (!(layout.colorType & PNG_COLOR_MASK_ALPHA))
                        expected[3] = 255;
                    wrong += pixelAt(*pixels, x, y) != expected;
                }
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

TEST(Image, keepsTransparencyOfPngAndWebp)
{
    const Bitmap picture = makeBitmap(4, 2, [](int x, int) { return x < 2 ? Pixel { 10, 200, 30, 128 } : Pixel { 0, 0, 0, 0 }; });
    for (const Bytes& bytes : { encodePng(picture), encodeLosslessWebp(picture) }) {
        const auto image = Image::fromData(bytes);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(pixelAt(*image->bitmap(), 1, 1), (Pixel { 10, 200, 30, 128 }));
        EXPECT_EQ(pixelAt(*image->bitmap(), 3, 0)[3], 0);
    }
}

TEST(Image, refusesWhatIsNotAWholePicture)
{
    const Bitmap picture = photoLike(40, 30);
    const Bytes jpeg = encodeJpeg(picture);
    const Bytes png = encodePng(picture);
    const Bytes webp = encodeLosslessWebp(picture);
    auto cut = [](const Bytes& bytes, size_t keep) { return Bytes(bytes.begin(), bytes.begin() + long(keep)); };
    Bytes jpegWithoutScan = cut(jpeg, 2);
    jpegWithoutScan.insert(jpegWithoutScan.end(), { 0xFF, 0xD9 });
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        { "nothing", {} },
        { "text", { 'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd' } },
        { "GIF", { 'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0 } },
        { "JPEG start marker only", cut(jpeg, 2) },
        { "JPEG cut in its headers", cut(jpeg, 100) },
        { "JPEG cut in its scan", cut(jpeg, jpeg.size() / 2) },
        { "JPEG without its end marker", cut(jpeg, jpeg.size() - 2) },
        { "JPEG with no frame or scan", jpegWithoutScan },
        { "PNG signature only", cut(png, 8) },
        { "PNG cut in its data", cut(png, png.size() / 2) },
        { "PNG without IEND", cut(png, png.size() - 12) },
        { "WebP header only", cut(webp, 12) },
        { "WebP cut in its data", cut(webp, webp.size() - 1) },
    };
    for (const auto& c : cases)
        EXPECT_EQ(Image::fromData(c.bytes), nullptr) << c.name;
}

TEST(Image, readsFilesAndRefusesMissingOnes)
{
    TemporaryFolder folder;
    writeFile(folder.file("photo.jpg"), encodeJpeg(photoLike(20, 12)));
    writeFile(folder.file("notes.txt"), { 'n', 'o', 't', 'e', 's' });
    const auto image = Image::fromFile(folder.file("photo.jpg"));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->size(), (Size { 20, 12 }));
    EXPECT_EQ(Image::fromFile(folder.file("notes.txt")), nullptr);
    EXPECT_EQ(Image::fromFile(folder.file("missing.jpg")), nullptr);
    EXPECT_EQ(Image::fromFile(folder.file("")), nullptr); // a folder
}

TEST(Image, appliesExifOrientation)
{
    // Stored 48 x 32 with the marker in the stored top-left corner.
    enum Corner { topLeft, topRight, bottomRight, bottomLeft };
    struct Case {
        Format format;
        int orientation;
        bool bigEndian;
        Corner marker;
    };
    const Case cases[] = {
        { Format::jpeg, 1, true, topLeft },
        { Format::jpeg, 2, false, topRight },
        { Format::jpeg, 3, true, bottomRight },
        { Format::jpeg, 4, false, bottomLeft },
        { Format::jpeg, 5, true, topLeft },
        { Format::jpeg, 6, true, topRight },
        { Format::jpeg, 7, false, bottomRight },
        { Format::jpeg, 8, false, bottomLeft },
        { Format::jpeg, 9, true, topLeft }, // out of range: left as stored
        { Format::png, 3, false, bottomRight },
        { Format::png, 6, true, topRight },
        { Format::png, 8, false, bottomLeft },
        { Format::webp, 1, false, topLeft },
        { Format::webp, 6, false, topRight },
        { Format::webp, 8, true, bottomLeft },
    };
    const Bitmap stored = cornerMarked(48, 32, 16);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(formatName(c.format)) + " orientation " + std::to_string(c.orientation));
        const auto image = Image::fromData(encodeWithOrientation(c.format, stored, c.orientation, c.bigEndian));
        ASSERT_NE(image, nullptr);
        const bool turned = c.orientation >= 5 && c.orientation <= 8;
        const Size upright = turned ? Size { 32, 48 } : Size { 48, 32 };
        EXPECT_EQ(image->size(), upright);
        const auto pixels = image->bitmap();
        ASSERT_EQ(pixels->width, int(upright.width));
        ASSERT_EQ(pixels->height, int(upright.height));
        const int right = pixels->width - 5;
        const int bottom = pixels->height - 5;
        const std::pair<int, int> corners[] = { { 4, 4 }, { right, 4 }, { right, bottom }, { 4, bottom } };
        for (int corner = topLeft; corner <= bottomLeft; ++corner) {
            const auto [x, y] = corners[corner];
            EXPECT_TRUE(near(pixelAt(*pixels, x, y), corner == c.marker ? red : white, 48)) << "corner " << corner;
        }
    }
}

TEST(Image, turnsEveryPixelToItsPlace)
{
    // Each stored pixel holds its own coordinates; odd sizes and more rows than one decoding band
    // reach the edges of the block-wise turn.
    const int width = 70;
    const int height = 67;
    const Bitmap stored = makeBitmap(width, height, [](int x, int y) { return Pixel { uint8_t(x), uint8_t(y), 0, 255 }; });
    // Where upright pixel (x, y) comes from in the stored picture.
    using Source = std::pair<int, int> (*)(int x, int y);
    const Source sources[] = {
        nullptr,
        [](int x, int y) { return std::pair { x, y }; },
        [](int x, int y) { return std::pair { width - 1 - x, y }; },
        [](int x, int y) { return std::pair { width - 1 - x, height - 1 - y }; },
        [](int x, int y) { return std::pair { x, height - 1 - y }; },
        [](int x, int y) { return std::pair { y, x }; },
        [](int x, int y) { return std::pair { y, height - 1 - x }; },
        [](int x, int y) { return std::pair { width - 1 - y, height - 1 - x }; },
        [](int x, int y) { return std::pair { width - 1 - y, x }; },
    };
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const auto pixels = Image::fromData(withPngExif(encodePng(stored), orientation))->bitmap();
        int wrong = 0;
        for (int y = 0; y < pixels->height; ++y) {
            for (int x = 0; x < pixels->width; ++x) {
                const auto [sx, sy] = sources[orientation](x, y);
                wrong += pixelAt(*pixels, x, y) != Pixel { uint8_t(sx), uint8_t(sy), 0, 255 };
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(Image, turnsScaledJpegDecodesUpright)
{
    // 128 x 64 stored, turned a quarter clockwise (6): upright 64 x 128, marker top right.
    const auto image = Image::fromData(withJpegExif(encodeJpeg(cornerMarked(128, 64, 32)), 6));
    ASSERT_NE(image, nullptr);
    const auto small = image->bitmap(Size { 8, 16 });
    ASSERT_EQ(small->width, 8);
    ASSERT_EQ(small->height, 16);
    EXPECT_TRUE(near(pixelAt(*small, 6, 1), red, 60));
    EXPECT_TRUE(near(pixelAt(*small, 1, 1), white, 60));
    EXPECT_TRUE(near(pixelAt(*small, 6, 14), white, 60));
}

TEST(Image, scaledBitmapNeverHasFewerPixelsThanAsked)
{
    // JPEG decodes at 1/8, 1/4, 1/2 or full size, each side rounded up; other formats decode full.
    struct Case {
        Format format;
        int orientation;
        Size asked;
        int width; // upright result
        int height;
    };
    const Case cases[] = {
        { Format::jpeg, 1, { 1, 1 }, 13, 7 },
        { Format::jpeg, 1, { 13, 7 }, 13, 7 },
        { Format::jpeg, 1, { 14, 7 }, 26, 14 },
        { Format::jpeg, 1, { 13, 8 }, 26, 14 },
        { Format::jpeg, 1, { 51, 27 }, 51, 27 },
        { Format::jpeg, 1, { 51.5, 27 }, 101, 53 },
        { Format::jpeg, 1, { 500, 500 }, 101, 53 },
        { Format::jpeg, 6, { 7, 13 }, 7, 13 },
        { Format::jpeg, 6, { 13, 7 }, 14, 26 },
        { Format::jpeg, 8, { 27, 51 }, 27, 51 },
        { Format::png, 1, { 1, 1 }, 101, 53 },
        { Format::webp, 6, { 1, 1 }, 53, 101 },
    };
    const Bitmap stored = photoLike(101, 53);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(formatName(c.format)) + " " + std::to_string(c.asked.width) + "x" + std::to_string(c.asked.height));
        const auto image = Image::fromData(encodeWithOrientation(c.format, stored, c.orientation, true));
        ASSERT_NE(image, nullptr);
        const auto pixels = image->bitmap(c.asked);
        EXPECT_EQ(pixels->width, c.width);
        EXPECT_EQ(pixels->height, c.height);
        // Never fewer than asked, unless the picture itself is smaller.
        EXPECT_GE(pixels->width, std::min(c.asked.width, image->size().width));
        EXPECT_GE(pixels->height, std::min(c.asked.height, image->size().height));
        EXPECT_EQ(pixels->rgba.size(), size_t(c.width) * size_t(c.height) * 4);
    }
}

TEST(Image, jpegDataMapsQualityToLibjpegScale)
{
    // libjpeg scales its standard tables: entry 0 is 16 and entry 63 is 99 at quality 50.
    struct Case {
        double quality;
        int first;
        int last;
    };
    const Case cases[] = {
        { 1.0, 1, 1 },
        { 0.9, 3, 20 },
        { 0.5, 16, 99 },
        { 0.3, 27, 164 },
    };
    const Bitmap picture = photoLike(64, 48);
    const auto fromPixels = Image::fromBitmap(picture);
    // A JPEG saved at another quality is encoded afresh, on the streaming path (upright) and on the
    // full-pixel path (turned).
    const auto fromJpeg = Image::fromData(encodeJpeg(picture, 0.6));
    const auto fromTurnedJpeg = Image::fromData(withJpegExif(encodeJpeg(picture, 0.6), 6));
    size_t previousSize = SIZE_MAX;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quality);
        for (const auto& image : { fromPixels, fromJpeg, fromTurnedJpeg }) {
            const auto data = image->jpegData(c.quality);
            ASSERT_TRUE(data.has_value());
            const auto table = firstQuantisationTable(*data);
            ASSERT_EQ(table.size(), 64u);
            EXPECT_EQ(table[0], c.first);
            EXPECT_EQ(table[63], c.last);
        }
        const size_t size = fromPixels->jpegData(c.quality)->size();
        EXPECT_LT(size, previousSize);
        previousSize = size;
    }
}

TEST(Image, jpegDataIsUpright)
{
    // Re-encoding goes band by band for orientations 1 and 2 and through a full buffer for the
    // rest; odd sides reach the edges of the block-wise turn.
    enum Corner { topLeft, topRight, bottomRight, bottomLeft };
    const Corner markers[] = { topLeft, topLeft, topRight, bottomRight, bottomLeft, topLeft, topRight, bottomRight, bottomLeft };
    const Bytes stored = encodeJpeg(cornerMarked(49, 35, 16));
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const auto reloaded = Image::fromData(*Image::fromData(withJpegExif(stored, orientation))->jpegData(0.9));
        ASSERT_NE(reloaded, nullptr);
        const bool turned = orientation >= 5;
        EXPECT_EQ(reloaded->size(), turned ? (Size { 35, 49 }) : (Size { 49, 35 }));
        const auto pixels = reloaded->bitmap();
        const int right = pixels->width - 5;
        const int bottom = pixels->height - 5;
        const std::pair<int, int> corners[] = { { 4, 4 }, { right, 4 }, { right, bottom }, { 4, bottom } };
        for (int corner = topLeft; corner <= bottomLeft; ++corner) {
            const auto [x, y] = corners[corner];
            EXPECT_TRUE(near(pixelAt(*pixels, x, y), corner == markers[orientation] ? red : white, 60)) << "corner " << corner;
        }
    }
}

TEST(Image, jpegDataOfATurnedJpegKeepsEveryPixel)
{
    // A turned JPEG is re-encoded from its turned colour planes: sizes that are not whole blocks
    // or tiles reach the padded edges, and a gradient shows any sample out of place.
    const struct {
        const char* name;
        Bytes jpeg;
    } cases[] = {
        { "4:2:0", encodeJpeg(photoLike(150, 83)) },
        { "grey", encodeJpegIn(JCS_GRAYSCALE, 1, 75, 21, [](int x) { return std::vector<uint8_t> { uint8_t(x * 3) }; }) },
    };
    for (const auto& c : cases) {
        for (int orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(std::string(c.name) + " orientation " + std::to_string(orientation));
            const auto image = Image::fromData(withJpegExif(c.jpeg, orientation));
            const auto saved = Image::fromData(*image->jpegData(1.0))->bitmap(); // before the pixels are decoded and kept
            const auto upright = image->bitmap();
            ASSERT_EQ(saved->width, upright->width);
            ASSERT_EQ(saved->height, upright->height);
            int wrong = 0;
            for (int y = 0; y < upright->height; ++y) {
                for (int x = 0; x < upright->width; ++x)
                    wrong += !near(pixelAt(*saved, x, y), pixelAt(*upright, x, y), 12);
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

TEST(Image, jpegDataLaysTransparencyOverWhite)
{
    const auto image = Image::fromBitmap(makeBitmap(16, 16, [](int, int) { return Pixel { 0, 0, 0, 0 }; }));
    const auto reloaded = Image::fromData(*image->jpegData(1.0));
    EXPECT_TRUE(near(pixelAt(*reloaded->bitmap(), 8, 8), white, 2));
}

TEST(Image, encodingNeedsPixelsAndANumber)
{
    EXPECT_EQ(Image::empty()->jpegData(0.9), std::nullopt);
    EXPECT_EQ(Image::empty()->pngData(), std::nullopt);
    EXPECT_EQ(Image::fromBitmap(Bitmap {})->jpegData(0.9), std::nullopt);
    EXPECT_EQ(Image::fromBitmap(photoLike(4, 4))->jpegData(std::nan("")), std::nullopt);
}

TEST(Image, pngDataKeepsEveryPixel)
{
    const Bitmap picture = makeBitmap(5, 3, [](int x, int y) { return Pixel { uint8_t(x * 50), uint8_t(y * 100), 7, uint8_t(255 - x) }; });
    const auto reloaded = Image::fromData(*Image::fromBitmap(picture)->pngData());
    ASSERT_NE(reloaded, nullptr);
    EXPECT_EQ(reloaded->bitmap()->rgba, picture.rgba);

    // An opaque picture is stored without an alpha channel (colour type 2 in IHDR).
    const Bytes opaque = *Image::fromBitmap(photoLike(5, 3))->pngData();
    EXPECT_EQ(opaque[25], 2);
    EXPECT_EQ(Image::fromData(opaque)->bitmap()->rgba, photoLike(5, 3).rgba);
}

TEST(Image, drawnIntoAveragesWhatEachPixelCovers)
{
    struct Case {
        const char* name;
        Bitmap source;
        Size size;
        std::vector<Pixel> expected; // the result's pixels, row by row
    };
    const Pixel grey { 128, 128, 128, 255 };
    const Case cases[] = {
        { "checkerboard to one pixel", makeBitmap(2, 2, [](int x, int y) { return (x + y) % 2 ? white : black; }), { 1, 1 }, { grey } },
        { "six to three", makeBitmap(6, 1, [](int x, int) { return x < 3 ? black : white; }), { 3, 1 }, { black, grey, white } },
        { "three to two shares the middle", makeBitmap(3, 1, [](int x, int) { return x == 1 ? white : black; }), { 2, 1 }, { { 85, 85, 85, 255 }, { 85, 85, 85, 255 } } },
        { "transparency does not darken", makeBitmap(2, 1, [](int x, int) { return x ? Pixel { 0, 0, 0, 0 } : red; }), { 1, 1 }, { { 255, 0, 0, 128 } } },
        { "same size is unchanged", makeBitmap(2, 1, [](int x, int) { return x ? white : red; }), { 2, 1 }, { red, white } },
        { "growing blends between pixels", makeBitmap(2, 1, [](int x, int) { return x ? white : black; }), { 4, 1 }, { black, { 64, 64, 64, 255 }, { 191, 191, 191, 255 }, white } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto drawn = Image::fromBitmap(c.source)->drawnInto(c.size);
        ASSERT_NE(drawn, nullptr);
        EXPECT_EQ(drawn->size(), c.size);
        const auto pixels = drawn->bitmap();
        ASSERT_EQ(size_t(pixels->width) * size_t(pixels->height), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_TRUE(near(pixelAt(*pixels, int(i) % pixels->width, int(i) / pixels->width), c.expected[i], 1)) << "pixel " << i;
    }
}

TEST(Image, drawnIntoKeepsFractionalSizes)
{
    const auto image = Image::fromBitmap(photoLike(750, 100));
    const Size size { 500, 100 * (500.0 / 750) };
    const auto drawn = image->drawnInto(size);
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(drawn->size(), size);
    EXPECT_EQ(drawn->scale(), 1);
    EXPECT_EQ(drawn->bitmap()->width, 500);
    EXPECT_EQ(drawn->bitmap()->height, 67);
    // The picture fills the buffer, the rounded-up last row included.
    EXPECT_EQ(pixelAt(*drawn->bitmap(), 250, 66)[3], 255);
    // A product that lands a hair above a whole number does not grow a pixel.
    const double f = 500.0 / 3004;
    ASSERT_GT(3004 * f, 500.0);
    EXPECT_EQ(Image::fromBitmap(photoLike(40, 30))->drawnInto({ 3004 * f, 30 * f })->bitmap()->width, 500);
}

TEST(Image, drawnIntoRefusesSizesWithoutArea)
{
    const auto image = Image::fromBitmap(photoLike(4, 4));
    const double inf = std::numeric_limits<double>::infinity();
    const Size sizes[] = { { 0, 4 }, { 4, 0 }, { -1, 4 }, { 4, std::nan("") }, { inf, 4 }, { 4, 1e12 } };
    for (const Size& size : sizes)
        EXPECT_EQ(image->drawnInto(size), nullptr) << size.width << "x" << size.height;
}

TEST(Image, drawnIntoDecodesAJpegSmallAndUpright)
{
    // 800 x 400 stored, orientation 6: upright 400 x 800; drawn at 1/8 lands on the DCT-scaled size.
    const auto image = Image::fromData(withJpegExif(encodeJpeg(cornerMarked(800, 400, 200)), 6));
    const auto drawn = image->drawnInto({ 50, 100 });
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(drawn->size(), (Size { 50, 100 }));
    EXPECT_TRUE(near(pixelAt(*drawn->bitmap(), 40, 10), red, 40));
    EXPECT_TRUE(near(pixelAt(*drawn->bitmap(), 10, 10), white, 40));
    // Not on a DCT step: decoded a step larger, then averaged down.
    const auto odd = image->drawnInto({ 30, 60 });
    EXPECT_TRUE(near(pixelAt(*odd->bitmap(), 25, 5), red, 40));
    EXPECT_TRUE(near(pixelAt(*odd->bitmap(), 5, 55), white, 40));
}

TEST(Image, croppedTakesWholePixelsInsideThePicture)
{
    const Bitmap picture = makeBitmap(4, 4, [](int x, int y) { return Pixel { uint8_t(x), uint8_t(y), 0, 255 }; });
    struct Case {
        const char* name;
        double scale;
        Rect rect;
        int x, y, width, height; // expected, in pixels of the source; width 0 means nullptr
    };
    const Case cases[] = {
        { "inside", 1, { 1, 1, 2, 2 }, 1, 1, 2, 2 },
        { "clipped at the origin", 1, { -2, -2, 4, 4 }, 0, 0, 2, 2 },
        { "clipped at the far edge", 1, { 3, 2, 10, 10 }, 3, 2, 1, 2 },
        { "fractions widen to whole pixels", 1, { 0.5, 0.5, 1, 1 }, 0, 0, 2, 2 },
        { "points at scale 2", 2, { 1, 0, 1, 2 }, 2, 0, 2, 4 },
        { "negative size counts from the far corner", 1, { 3, 3, -2, -1 }, 1, 2, 2, 1 },
        { "outside", 1, { 10, 10, 2, 2 }, 0, 0, 0, 0 },
        { "no area", 1, { 1, 1, 0, 2 }, 0, 0, 0, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto part = Image::fromBitmap(picture, c.scale)->cropped(c.rect);
        if (c.width == 0) {
            EXPECT_EQ(part, nullptr);
            continue;
        }
        ASSERT_NE(part, nullptr);
        EXPECT_EQ(part->scale(), c.scale);
        EXPECT_EQ(part->size(), (Size { c.width / c.scale, c.height / c.scale }));
        const auto pixels = part->bitmap();
        ASSERT_EQ(pixels->width, c.width);
        ASSERT_EQ(pixels->height, c.height);
        EXPECT_EQ(pixelAt(*pixels, 0, 0), (Pixel { uint8_t(c.x), uint8_t(c.y), 0, 255 }));
        EXPECT_EQ(pixelAt(*pixels, c.width - 1, c.height - 1), (Pixel { uint8_t(c.x + c.width - 1), uint8_t(c.y + c.height - 1), 0, 255 }));
    }
}

TEST(Image, croppedWorksOnUprightPixelsOfAJpeg)
{
    const auto image = Image::fromData(withJpegExif(encodeJpeg(cornerMarked(48, 32, 16)), 3));
    const auto corner = image->cropped({ 32, 16, 16, 16 });
    ASSERT_NE(corner, nullptr);
    EXPECT_EQ(corner->size(), (Size { 16, 16 }));
    EXPECT_TRUE(near(pixelAt(*corner->bitmap(), 8, 8), red, 40));
}

TEST(Image, fromBitmapChecksItsBufferAndScale)
{
    Bitmap tooShort = photoLike(4, 4);
    tooShort.rgba.pop_back();
    EXPECT_EQ(Image::fromBitmap(tooShort), nullptr);
    EXPECT_EQ(Image::fromBitmap(photoLike(4, 4), 0), nullptr);
    EXPECT_EQ(Image::fromBitmap(photoLike(4, 4), std::nan("")), nullptr);
    const auto retina = Image::fromBitmap(photoLike(6, 4), 2);
    ASSERT_NE(retina, nullptr);
    EXPECT_EQ(retina->size(), (Size { 3, 2 }));
    EXPECT_EQ(retina->scale(), 2);
    EXPECT_TRUE(Image::empty()->isEmpty());
    EXPECT_EQ(Image::empty()->size(), (Size { 0, 0 }));
}

TEST(Image, decodesOnceWhenManyThreadsAsk)
{
    const auto image = Image::fromData(withJpegExif(encodeJpeg(photoLike(320, 240)), 6));
    std::vector<std::shared_ptr<const Bitmap>> full(8);
    std::vector<std::shared_ptr<const Bitmap>> small(8);
    std::vector<size_t> encoded(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            small[i] = image->bitmap(Size { 30, 40 });
            encoded[i] = image->jpegData(0.8)->size();
            full[i] = image->bitmap();
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(full[i], full[0]);
        EXPECT_EQ(full[i]->width, 240);
        // 1/8 scale, or the full pixels when another thread had decoded them already.
        EXPECT_TRUE(small[i]->width == 30 || small[i] == full[0]) << small[i]->width;
        EXPECT_GT(encoded[i], 0u);
    }
}

TEST(Image, hostileFilesAreRefusedOrDecodedInBoundedMemory)
{
    // Each case runs in a child whose address space is capped, so a fault shows as a failed
    // child rather than a machine out of memory. Drawing small and saving must not make the
    // full-size pixels; a full bitmap of a turned picture is made once, not twice.
    for (const auto& c : vexo::test::HostilePictures::all()) {
        SCOPED_TRACE(c.name);
        const bool accepted = c.expect == vexo::test::HostilePictures::Expect::accepted;
        const auto opened = vexo::test::runBounded(64, [&] { return Image::fromData(c.bytes) ? 1 : 0; });
        ASSERT_TRUE(opened.finished);
        EXPECT_EQ(opened.value, accepted ? 1 : 0);
        if (!accepted)
            continue;
        const auto drawn = vexo::test::runBounded(256, [&] {
            const auto image = Image::fromData(c.bytes);
            const auto small = image->drawnInto({ 500.0 * c.width / std::max(c.width, c.height), 500.0 * c.height / std::max(c.width, c.height) });
            return small && small->jpegData(0.9) && image->size() == Size { double(c.width), double(c.height) } ? 1 : 0;
        });
        ASSERT_TRUE(drawn.finished);
        EXPECT_EQ(drawn.value, 1);
        EXPECT_LT(drawn.peakMiB, 16);
        const double fullMiB = double(c.width) * c.height * 4 / (1 << 20);
        const auto full = vexo::test::runBounded(size_t(fullMiB * 1.5) + 128, [&] {
            const auto pixels = Image::fromData(c.bytes)->bitmap();
            return pixels->width == c.width && pixels->height == c.height ? 1 : 0;
        });
        ASSERT_TRUE(full.finished);
        EXPECT_EQ(full.value, 1);
        EXPECT_LT(full.peakMiB, fullMiB * 1.25);
    }
}

TEST(Image, dataThatRunsOutLeavesTheRestTransparent)
{
    // Black rows for as far as the data goes, then nothing: not grey, not stretched.
    const auto image = Image::fromData(vexo::test::HostilePictures::blackPng(64, 4000, 1, 300));
    ASSERT_NE(image, nullptr);
    const auto pixels = image->bitmap();
    ASSERT_EQ(pixels->height, 4000);
    EXPECT_EQ(pixelAt(*pixels, 10, 0), (Pixel { 0, 0, 0, 255 }));
    EXPECT_EQ(pixelAt(*pixels, 10, 3999)[3], 0);
    const auto drawn = image->drawnInto({ 8, 500 });
    EXPECT_EQ(pixelAt(*drawn->bitmap(), 4, 0), (Pixel { 0, 0, 0, 255 }));
    EXPECT_EQ(pixelAt(*drawn->bitmap(), 4, 499)[3], 0);
}

TEST(Image, drawnIntoOfALargePngMatchesTheWholeDecode)
{
    // A large picture inflates on one thread and rebuilds and resamples its rows on another; the
    // result is what one thread gives, also when a damaged chunk stops the rows half way.
    const Bytes whole = encodePng(photoLike(1250, 820));
    Bytes damaged = whole;
    damaged[damaged.size() / 2] ^= 0x55;
    for (const Bytes* bytes : { &whole, static_cast<const Bytes*>(&damaged) }) {
        SCOPED_TRACE(bytes == &whole ? "whole" : "damaged");
        const auto streamed = Image::fromData(*bytes);
        const auto cached = Image::fromData(*bytes);
        ASSERT_NE(cached->bitmap(), nullptr);
        const auto a = streamed->drawnInto({ 500, 328 })->bitmap();
        const auto b = cached->drawnInto({ 500, 328 })->bitmap();
        EXPECT_EQ(a->rgba, b->rgba);
        const bool bottomDrawn = pixelAt(*a, 250, 320)[3] != 0;
        EXPECT_EQ(bottomDrawn, bytes == &whole);
    }
}

TEST(Image, drawnIntoMatchesTheWholeDecodeForEveryFormatAndTurn)
{
    // Streaming through the resampler and turning the small result gives what decoding whole,
    // turning and then resampling gives.
    const Bitmap picture = cornerMarked(90, 60, 30);
    for (Format format : { Format::jpeg, Format::png, Format::webp }) {
        for (int orientation : { 1, 3, 6, 8 }) {
            SCOPED_TRACE(std::string(formatName(format)) + " orientation " + std::to_string(orientation));
            const Bytes bytes = encodeWithOrientation(format, picture, orientation, false);
            const auto streamed = Image::fromData(bytes);
            const auto whole = Image::fromData(bytes);
            ASSERT_NE(whole->bitmap(), nullptr); // decoded whole and cached: drawn from the cache
            const Size size { whole->size().width / 3, whole->size().height / 3 };
            const auto a = streamed->drawnInto(size)->bitmap();
            const auto b = whole->drawnInto(size)->bitmap();
            ASSERT_EQ(a->width, b->width);
            ASSERT_EQ(a->height, b->height);
            // PNG goes through the same resampler either way; JPEG (DCT scaling) and WebP
            // (libwebp's scaler) shrink differently at edges, so only on average.
            int largest = 0;
            double total = 0;
            for (size_t i = 0; i < a->rgba.size(); ++i) {
                const int difference = std::abs(int(a->rgba[i]) - int(b->rgba[i]));
                largest = std::max(largest, difference);
                total += difference;
            }
            if (format == Format::png) {
                EXPECT_LE(largest, 2);
            }
            EXPECT_LT(total / double(a->rgba.size()), 4);
        }
    }
}

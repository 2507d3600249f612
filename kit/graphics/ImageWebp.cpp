/*
 * Reads WebP files through libwebp. inspectWebp walks the RIFF chunks to check the container and
 * pick up an EXIF orientation, and it refuses animated or oversized pictures. decodeWebp decodes a
 * still picture whole into the buffer that WholeOrientedDecode provides. decodeWebpScaled decodes
 * straight to a requested size.
 */
#include "kit/graphics/ImageWebp.h"

#include "kit/graphics/ImageCodecs.h"
#include "kit/graphics/ImageExif.h"
#include "kit/graphics/ImageOrientation.h"

#include <cstring>
#include <vector>

#include <webp/decode.h>

namespace kit::imaging {

namespace {

uint32_t readLittleEndian32(const uint8_t* p)
{
    return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

}

std::optional<WebpHeader> inspectWebp(const uint8_t* data, size_t size)
{
    // 20 bytes cover the 12-byte RIFF header plus one 8-byte chunk header.
    if (size < 20 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WEBP", 4) != 0)
        return std::nullopt;
    // The RIFF size counts from after its own 8 bytes. Bytes past riffEnd are ignored, and a file
    // shorter than its declared size is refused.
    const size_t riffEnd = size_t(readLittleEndian32(data + 4)) + 8;
    if (riffEnd > size || riffEnd < 20)
        return std::nullopt;
    WebpHeader header;
    for (size_t pos = 12; pos < riffEnd;) {
        if (riffEnd - pos < 8)
            return std::nullopt;
        const uint32_t length = readLittleEndian32(data + pos + 4);
        // The check is a subtraction, which cannot overflow, so a chunk that runs past riffEnd is
        // refused.
        if (riffEnd - pos - 8 < length)
            return std::nullopt;
        // If there are several EXIF chunks, the last one's orientation stands.
        if (std::memcmp(data + pos, "EXIF", 4) == 0)
            header.orientation = exifOrientation(data + pos + 8, length);
        // Chunks are padded to an even length; a pos that lands on or past riffEnd ends the loop.
        pos += 8 + size_t(length) + (length & 1);
    }
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data, riffEnd, &features) != VP8_STATUS_OK || features.has_animation)
        return std::nullopt;
    header.width = features.width;
    header.height = features.height;
    // The product is taken in 64 bits, so large sides cannot overflow int.
    if (header.width <= 0 || header.height <= 0 || int64_t(header.width) * header.height > maxPicturePixels)
        return std::nullopt;
    return header;
}

std::shared_ptr<Bitmap> decodeWebp(const uint8_t* data, size_t size, int orientation)
{
    int width = 0;
    int height = 0;
    // Sizes are checked again here because this function does not go through inspectWebp.
    if (!WebPGetInfo(data, size, &width, &height) || width <= 0 || height <= 0 || int64_t(width) * height > maxPicturePixels)
        return nullptr;
    WholeOrientedDecode decode(width, height, orientation);
    if (!WebPDecodeRGBAInto(data, size, decode.target(), decode.size(), int(decode.stride())))
        return nullptr;
    return decode.finish();
}

Bitmap decodeWebpScaled(const uint8_t* data, size_t size, int width, int height)
{
    Bitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    // Zero-filled, so any failure returns the requested size fully transparent.
    bitmap.rgba.resize(size_t(width) * size_t(height) * 4);
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config) || WebPGetFeatures(data, size, &config.input) != VP8_STATUS_OK)
        return bitmap;
    if (config.input.width != width || config.input.height != height) {
        config.options.use_scaling = 1;
        config.options.scaled_width = width;
        config.options.scaled_height = height;
    }
    config.options.use_threads = 1; // filtering on a second thread
    config.output.colorspace = MODE_RGBA;
    // libwebp writes into bitmap.rgba, and WebPFreeDecBuffer does not free external memory.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = bitmap.rgba.data();
    config.output.u.RGBA.stride = width * 4;
    config.output.u.RGBA.size = bitmap.rgba.size();
    // On failure the rows decoded so far stay and the rest is transparent.
    WebPDecode(data, size, &config);
    WebPFreeDecBuffer(&config.output);
    return bitmap;
}

}

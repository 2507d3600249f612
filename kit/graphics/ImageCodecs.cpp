/*
 * Turns encoded picture bytes into pixels. inspectPicture tries JPEG, then PNG, then WebP, and
 * keeps the bytes with their stored size and orientation. decodePicture decodes a whole picture,
 * JPEG optionally DCT-reduced. decodeResampled streams rows through a resampler, so a small result
 * never needs full-size pixels. encodeJpegFromPicture re-encodes without a full bitmap where the
 * format allows. Upright and stored sides trade places wherever orientationSwapsAxes holds, and a
 * decode that fails yields a transparent bitmap of the promised size.
 */
#include "kit/graphics/ImageCodecs.h"

#include "kit/graphics/ImageJpeg.h"
#include "kit/graphics/ImageOrientation.h"
#include "kit/graphics/ImagePng.h"
#include "kit/graphics/ImageResample.h"
#include "kit/graphics/ImageWebp.h"

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace kit::imaging {

int EncodedPicture::width() const
{
    // Upright width: for an orientation that swaps axes, this is the stored height.
    return orientationSwapsAxes(orientation) ? storedHeight : storedWidth;
}

int EncodedPicture::height() const
{
    return orientationSwapsAxes(orientation) ? storedWidth : storedHeight;
}

std::shared_ptr<const EncodedPicture> inspectPicture(std::vector<uint8_t> bytes)
{
    auto picture = std::make_shared<EncodedPicture>();
    const uint8_t* data = bytes.data();
    const size_t size = bytes.size();
    // The first inspector that accepts the bytes decides the format.
    if (auto jpeg = inspectJpeg(data, size)) {
        picture->format = PictureFormat::jpeg;
        picture->storedWidth = jpeg->width;
        picture->storedHeight = jpeg->height;
        picture->orientation = jpeg->orientation;
    } else if (auto png = inspectPng(data, size)) {
        picture->format = PictureFormat::png;
        picture->storedWidth = png->width;
        picture->storedHeight = png->height;
        picture->orientation = png->orientation;
    } else if (auto webp = inspectWebp(data, size)) {
        picture->format = PictureFormat::webp;
        picture->storedWidth = webp->width;
        picture->storedHeight = webp->height;
        picture->orientation = webp->orientation;
    } else {
        return nullptr;
    }
    // The bytes are kept for later decodes; inspection only read them.
    picture->bytes = std::move(bytes);
    return picture;
}

int cheapDenominator(const EncodedPicture& picture, Size pixels)
{
    // Non-JPEG formats, and requests with a NaN or infinite side, always decode at full size.
    if (picture.format != PictureFormat::jpeg || !std::isfinite(pixels.width) || !std::isfinite(pixels.height))
        return 1;
    // The request is upright, but the reduction applies to stored sides, so width and height trade
    // places for swapping orientations.
    const bool swaps = orientationSwapsAxes(picture.orientation);
    const double neededWidth = swaps ? pixels.height : pixels.width;
    const double neededHeight = swaps ? pixels.width : pixels.height;
    // Tries the coarsest reduction first and returns the first that still covers the need. For
    // 4000 x 3000 stored and 900 x 700 needed, 1/8 gives 500 x 375, too small; 1/4 gives 1000 x
    // 750, so the result is 4.
    for (int denominator : { 8, 4, 2 }) {
        if (jpegScaledLength(picture.storedWidth, denominator) >= neededWidth
            && jpegScaledLength(picture.storedHeight, denominator) >= neededHeight)
            return denominator;
    }
    return 1;
}

std::shared_ptr<const Bitmap> decodePicture(const EncodedPicture& picture, int denominator)
{
    const uint8_t* data = picture.bytes.data();
    const size_t size = picture.bytes.size();
    std::shared_ptr<Bitmap> bitmap;
    switch (picture.format) {
    case PictureFormat::jpeg:
        bitmap = decodeJpeg(data, size, picture.orientation, denominator);
        break;
    case PictureFormat::png:
        bitmap = decodePng(data, size, picture.orientation);
        // PNG and WebP ignore the denominator, so the blank fallback below is sized by 1 for them.
        denominator = 1;
        break;
    case PictureFormat::webp:
        bitmap = decodeWebp(data, size, picture.orientation);
        denominator = 1;
        break;
    }
    if (bitmap)
        return bitmap;
    // The header promised a size; keep it, with nothing drawn.
    auto blank = std::make_shared<Bitmap>();
    // The blank's size uses the upright sides, passed through jpegScaledLength with the same
    // denominator as the failed decode.
    blank->width = jpegScaledLength(picture.width(), denominator);
    blank->height = jpegScaledLength(picture.height(), denominator);
    blank->rgba.resize(size_t(blank->width) * size_t(blank->height) * 4);
    return blank;
}

namespace {

// Sources smaller than this are decoded and resampled on one thread: a second would cost more
// than it saves.
constexpr int64_t minPixelsForTwoThreads = 1'000'000;

// Every row of `rows` through a RowResampler. A large picture is read on the calling thread while
// a helper thread resamples the bands already read, so the two costs overlap; a decoder that
// rows in two steps (see RowDecoder) only decompresses on the calling thread and leaves
// rebuilding the rows to the helper. A few bands in flight bound the memory.
Bitmap resampleRows(RowDecoder& rows, int width, int height)
{
    // Takes source rows in order and accumulates them into the width x height target.
    RowResampler resampler(rows.width(), rows.height(), width, height);
    constexpr int band = 16;
    constexpr int bands = 4;
    const size_t stride = size_t(rows.width()) * 4;
    // A small source reuses one band buffer, reading and resampling in turn on this thread.
    if (int64_t(rows.width()) * rows.height() < minPixelsForTwoThreads) {
        std::vector<uint8_t> pixels(size_t(band) * stride);
        uint8_t* pointers[band] {};
        for (int i = 0; i < band; ++i)
            pointers[i] = pixels.data() + size_t(i) * stride;
        while (resampler.rowsAdded() < rows.height()) {
            const int got = rows.readRows(pointers, band);
            for (int i = 0; i < got; ++i)
                resampler.addRow(pointers[i]);
            // A short read ends the loop, and finish() runs with however many rows were added.
            if (got < band)
                break;
        }
        return resampler.finish();
    }

    // When packedRowBytes is non-zero, the slots hold packed rows, which the helper turns into
    // RGBA rows with rowFromPacked. Otherwise the slots hold RGBA rows directly.
    const size_t packedStride = rows.packedRowBytes();
    const size_t slotStride = packedStride ? packedStride : stride;
    // Four slots of 16 rows each: the most rows held between the reader and the helper at once.
    std::vector<uint8_t> slots(size_t(bands) * band * slotStride);
    auto slotRow = [&](int slot, int i) { return slots.data() + (size_t(slot) * band + size_t(i)) * slotStride; };
    struct Band {
        int slot { 0 };
        int rows { 0 };
    };
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Band> ready;
    std::vector<int> freeSlots;
    for (int slot = bands - 1; slot >= 0; --slot)
        freeSlots.push_back(slot);
    bool finished = false;
    // The helper takes bands in the order they were read, resamples each outside the lock, then
    // returns its slot. It exits only when finished is set and the queue is empty, so every queued
    // band is handled.
    std::thread resampling([&] {
        std::vector<uint8_t> row(packedStride ? stride : 0);
        bool broken = false;
        std::unique_lock hold(lock);
        while (true) {
            changed.wait(hold, [&] { return !ready.empty() || finished; });
            if (ready.empty())
                return;
            const Band next = ready.front();
            ready.pop_front();
            // Unlocked while resampling, so the reader can fill another slot at the same time.
            hold.unlock();
            for (int i = 0; i < next.rows && !broken; ++i) {
                if (!packedStride)
                    resampler.addRow(slotRow(next.slot, i));
                else if ((broken = !rows.rowFromPacked(slotRow(next.slot, i), row.data())) == false)
                    resampler.addRow(row.data());
            }
            hold.lock();
            // Wakes a reader that is waiting for a free slot.
            freeSlots.push_back(next.slot);
            changed.notify_all();
        }
    });
    uint8_t* pointers[band] {};
    for (int y = 0; y < rows.height();) {
        int slot = 0;
        {
            std::unique_lock hold(lock);
            // Blocks while all four slots are queued or being resampled, which caps memory use.
            changed.wait(hold, [&] { return !freeSlots.empty(); });
            slot = freeSlots.back();
            freeSlots.pop_back();
        }
        int got = 0;
        if (packedStride) {
            got = rows.readPackedRows(slotRow(slot, 0), band);
        } else {
            for (int i = 0; i < band; ++i)
                pointers[i] = slotRow(slot, i);
            got = rows.readRows(pointers, band);
        }
        {
            std::lock_guard hold(lock);
            // A band of 0 rows is still queued, so its slot comes back through the helper.
            ready.push_back({ slot, got });
        }
        changed.notify_all();
        y += got;
        // A short band ends reading, and the helper drains whatever is still queued.
        if (got < band)
            break;
    }
    {
        std::lock_guard hold(lock);
        // Set under the lock, so the helper's wait predicate sees it.
        finished = true;
    }
    changed.notify_all();
    // Joined before finish(), so every row has been added and the locals captured by reference
    // outlive the helper.
    resampling.join();
    return resampler.finish();
}

}

std::shared_ptr<const Bitmap> decodeResampled(const EncodedPicture& picture, int width, int height)
{
    const uint8_t* data = picture.bytes.data();
    const size_t size = picture.bytes.size();
    // Drawn in the stored orientation, turned once small.
    const bool swaps = orientationSwapsAxes(picture.orientation);
    const int storedWidth = swaps ? height : width;
    const int storedHeight = swaps ? width : height;
    std::unique_ptr<RowDecoder> rows;
    if (picture.format == PictureFormat::jpeg)
        rows = openJpegRows(data, size, cheapDenominator(picture, Size { double(width), double(height) }));
    else if (picture.format == PictureFormat::png)
        rows = openPngRows(data, size);

    Bitmap stored;
    if (rows) {
        stored = resampleRows(*rows, storedWidth, storedHeight);
    } else if (picture.format == PictureFormat::webp) {
        // WebP has no row decoder here, so it decodes straight to the stored target size.
        stored = decodeWebpScaled(data, size, storedWidth, storedHeight);
    } else {
        // An interlaced PNG or a JPEG that does not start: the whole picture, upright already.
        return std::make_shared<const Bitmap>(resample(*decodePicture(picture, 1), width, height));
    }
    // Orientation is applied after resampling, on the small bitmap.
    return std::make_shared<const Bitmap>(turnedUpright(std::move(stored), picture.orientation));
}

std::optional<std::vector<uint8_t>> encodeJpegFromPicture(const EncodedPicture& picture, int quality)
{
    const uint8_t* data = picture.bytes.data();
    const size_t size = picture.bytes.size();
    if (picture.format == PictureFormat::jpeg) {
        // A failed re-encode falls through to the full decode below.
        if (auto jpeg = reencodeJpeg(data, size, picture.orientation, quality))
            return jpeg;
    } else if (picture.format == PictureFormat::png && (picture.orientation <= 2 || picture.orientation > 8)) {
        if (auto rows = openPngRows(data, size))
            return encodeJpegRows(*rows, picture.orientation == 2 ? 2 : 1, quality, false);
    }
    // The fallback for WebP, for PNGs with any other orientation, and for streams that could not
    // be opened or re-encoded: full-size pixels decoded for this call.
    return encodeJpeg(*decodePicture(picture, 1), quality);
}

}

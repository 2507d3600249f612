/*
 * Puts stored (camera-oriented) pictures upright for EXIF orientations 1 to 8, both 4-byte RGBA
 * pixels and planes of 1-byte samples. For 1 to 4, OrientedWriter keeps rows as rows: each stored
 * row goes to its target row, counted from the bottom for 3 and 4, and is mirrored afterwards for
 * 2 and 3. For 5 to 8 the axes swap, and put() hands bands of stored rows to turn(), which writes
 * each stored row as a target column. readUpright drives a RowDecoder band by band through one
 * writer and zeroes whatever it could not read. decodeUpright, turnedUpright and
 * WholeOrientedDecode wrap this for callers that want a Bitmap; the target always holds
 * storedWidth × storedHeight packed pixels.
 */
#include "kit/graphics/ImageOrientation.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kit::imaging {

namespace {

// memcpy reads the 4-byte pixel at any alignment without breaking aliasing rules.
uint32_t load(const uint8_t* p)
{
    uint32_t value;
    std::memcpy(&value, p, 4);
    return value;
}

void store(uint8_t* p, uint32_t value)
{
    std::memcpy(p, &value, 4);
}

// Quarter turn of one block of stored rows [y, y + rows) by columns [x, x + columns), pixel by
// pixel: for the edges of a band and where there is no SSE2.
void turnBlock(uint8_t* target, const uint8_t* band, size_t stride, int storedWidth, int storedHeight, int firstRow, int orientation,
    int x, int columns, int y, int rows)
{
    // After a quarter turn a target row has one pixel per stored row. Example, orientation 6 with
    // storedHeight 100: stored pixel (k = 2, storedY = 0) lands in target row 2 at column 99, so
    // the top stored row becomes the right edge.
    const size_t targetStride = size_t(storedHeight) * 4;
    const bool columnFromTop = orientation == 5 || orientation == 8; // stored row 0 is the left edge
    const bool rowFromLeft = orientation == 5 || orientation == 6; // stored column 0 is the top edge
    for (int i = y; i < y + rows; ++i) {
        const int storedY = firstRow + i;
        const size_t offset = size_t(columnFromTop ? storedY : storedHeight - 1 - storedY) * 4;
        for (int k = x; k < x + columns; ++k) {
            uint8_t* targetRow = target + size_t(rowFromLeft ? k : storedWidth - 1 - k) * targetStride;
            store(targetRow + offset, load(band + size_t(i) * stride + size_t(k) * 4));
        }
    }
}

// The quarter turn of a band: stored row y becomes a target column, stored column x a target
// row. Four columns at a time, down the whole band, so each of the four target rows gets a run
// of neighbouring pixels; with SSE2 each 4 x 4 block is transposed in registers.
void turn(uint8_t* target, const uint8_t* band, size_t stride, int storedWidth, int storedHeight, int firstRow, int count, int orientation)
{
    // The 4 × 4 fast path covers only multiples of 4. Example: width 10 gives 8 whole columns, and
    // columns 8 and 9 go through turnBlock below.
    const int wholeColumns = storedWidth & ~3;
    const int wholeRows = count & ~3;
#if defined(__SSE2__)
    const size_t targetStride = size_t(storedHeight) * 4;
    const bool columnFromTop = orientation == 5 || orientation == 8;
    const bool rowFromLeft = orientation == 5 || orientation == 6;
    for (int x = 0; x < wholeColumns; x += 4) {
        uint8_t* targetRows[4];
        for (int k = 0; k < 4; ++k)
            targetRows[k] = target + size_t(rowFromLeft ? x + k : storedWidth - 1 - (x + k)) * targetStride;
        for (int y = 0; y < wholeRows; y += 4) {
            const uint8_t* in = band + size_t(y) * stride + size_t(x) * 4;
            // Rows in the order they land in a target row: top first, or bottom first when turning
            // clockwise (the bottom stored row becomes the left column).
            const size_t first = columnFromTop ? 0 : 3 * stride;
            const ptrdiff_t step = columnFromTop ? ptrdiff_t(stride) : -ptrdiff_t(stride);
            const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + first));
            const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + first + step));
            const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + first + 2 * step));
            const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + first + 3 * step));
            // Interleaving pairs and then halves transposes the block: unpacklo_epi64(t0, t1)
            // gathers pixel 0 of r0..r3, which is column x of the band, for targetRows[0].
            const __m128i t0 = _mm_unpacklo_epi32(r0, r1);
            const __m128i t1 = _mm_unpacklo_epi32(r2, r3);
            const __m128i t2 = _mm_unpackhi_epi32(r0, r1);
            const __m128i t3 = _mm_unpackhi_epi32(r2, r3);
            const int storedY = firstRow + y;
            // When rows were loaded bottom first, the block's lowest stored row (storedY + 3)
            // comes first in the target row, so the run starts at storedHeight - 1 - (storedY +
            // 3).
            const size_t offset = size_t(columnFromTop ? storedY : storedHeight - 1 - (storedY + 3)) * 4;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(targetRows[0] + offset), _mm_unpacklo_epi64(t0, t1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(targetRows[1] + offset), _mm_unpackhi_epi64(t0, t1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(targetRows[2] + offset), _mm_unpacklo_epi64(t2, t3));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(targetRows[3] + offset), _mm_unpackhi_epi64(t2, t3));
        }
    }
#else
    for (int x = 0; x < wholeColumns; x += 4)
        turnBlock(target, band, stride, storedWidth, storedHeight, firstRow, orientation, x, 4, 0, wholeRows);
#endif
    // The leftover rows below the whole blocks are taken only across the whole columns. The next
    // call takes the leftover columns over every row, including the corner, so no pixel is written
    // twice.
    if (wholeRows < count)
        turnBlock(target, band, stride, storedWidth, storedHeight, firstRow, orientation, 0, wholeColumns, wholeRows, count - wholeRows);
    if (wholeColumns < storedWidth)
        turnBlock(target, band, stride, storedWidth, storedHeight, firstRow, orientation, wholeColumns, storedWidth - wholeColumns, 0, count);
}

}

// Swaps pixels from both ends inward. The middle pixel of an odd width stays put, and widths 0 and
// 1 do nothing.
void mirrorRow(uint8_t* row, int width)
{
    for (int left = 0, right = width - 1; left < right; ++left, --right) {
        const uint32_t pixel = load(row + size_t(left) * 4);
        store(row + size_t(left) * 4, load(row + size_t(right) * 4));
        store(row + size_t(right) * 4, pixel);
    }
}

// An orientation outside 1 to 8 is treated as 1, the upright case.
OrientedWriter::OrientedWriter(uint8_t* target, int storedWidth, int storedHeight, int orientation)
    : m_target(target)
    , m_storedWidth(storedWidth)
    , m_storedHeight(storedHeight)
    , m_orientation(orientation >= 1 && orientation <= 8 ? orientation : 1)
{
}

// Orientations 3 and 4 flip vertically, so stored row 0 goes to the last target row. Rows are
// storedWidth pixels here because the axes do not swap.
uint8_t* OrientedWriter::directRow(int y) const
{
    const bool flipsVertically = m_orientation == 3 || m_orientation == 4;
    const int targetRow = flipsVertically ? m_storedHeight - 1 - y : y;
    return m_target + size_t(targetRow) * size_t(m_storedWidth) * 4;
}

// Only 2 (mirror) and 3 (half turn, a vertical flip plus a mirror) reverse the pixels within a
// row.
void OrientedWriter::finishDirectRows(int firstRow, int count) const
{
    if (m_orientation != 2 && m_orientation != 3)
        return;
    for (int y = firstRow; y < firstRow + count; ++y)
        mirrorRow(directRow(y), m_storedWidth);
}

void OrientedWriter::put(const uint8_t* rows, size_t stride, int firstRow, int count) const
{
    if (writesDirectly()) {
        for (int i = 0; i < count; ++i)
            std::memcpy(directRow(firstRow + i), rows + size_t(i) * stride, size_t(m_storedWidth) * 4);
        finishDirectRows(firstRow, count);
        return;
    }
    // Bands of at most turningBand rows keep turn()'s reads and writes within a cache-sized
    // window. The last band may be shorter.
    for (int done = 0; done < count; done += turningBand) {
        const int band = std::min(turningBand, count - done);
        turn(m_target, rows + size_t(done) * stride, stride, m_storedWidth, m_storedHeight, firstRow + done, band, m_orientation);
    }
}

void OrientedWriter::clearFrom(int firstRow) const
{
    if (firstRow >= m_storedHeight)
        return;
    // One zero row is put with stride 0 for each stored row, so the writer places it correctly for
    // any orientation. A negative firstRow is clamped to 0.
    const std::vector<uint8_t> clear(size_t(m_storedWidth) * 4, 0);
    for (int y = std::max(firstRow, 0); y < m_storedHeight; ++y)
        put(clear.data(), 0, y, 1);
}

void turnPlane(const uint8_t* source, size_t sourceStride, int width, int height, uint8_t* target, size_t targetStride, int orientation)
{
    // Without a quarter turn each row moves whole. A mirrored row is a reverse_copy, which is
    // exact because the samples are single bytes.
    if (!orientationSwapsAxes(orientation)) {
        const bool flipsVertically = orientation == 3 || orientation == 4;
        const bool mirrors = orientation == 2 || orientation == 3;
        for (int y = 0; y < height; ++y) {
            const uint8_t* from = source + size_t(y) * sourceStride;
            uint8_t* to = target + size_t(flipsVertically ? height - 1 - y : y) * targetStride;
            if (mirrors)
                std::reverse_copy(from, from + width, to);
            else
                std::memcpy(to, from, size_t(width));
        }
        return;
    }
    const bool columnFromTop = orientation == 5 || orientation == 8; // stored row 0 is the left edge
    const bool rowFromLeft = orientation == 5 || orientation == 6; // stored column 0 is the top edge
    // Maps one sample the same way turnBlock maps a pixel, for the edges and for builds without
    // SSE2.
    auto put = [&](int x, int y) {
        const int targetX = columnFromTop ? y : height - 1 - y;
        const int targetY = rowFromLeft ? x : width - 1 - x;
        target[size_t(targetY) * targetStride + size_t(targetX)] = source[size_t(y) * sourceStride + size_t(x)];
    };
    // Whole 8 x 8 blocks, a 64 x 64 tile at a time; with SSE2 each block is transposed in registers.
    constexpr int tile = 64;
    const int wholeColumns = width & ~7;
    const int wholeRows = height & ~7;
    for (int tileY = 0; tileY < wholeRows; tileY += tile) {
        for (int tileX = 0; tileX < wholeColumns; tileX += tile) {
            for (int y = tileY; y < std::min(tileY + tile, wholeRows); y += 8) {
                for (int x = tileX; x < std::min(tileX + tile, wholeColumns); x += 8) {
#if defined(__SSE2__)
                    // Stored rows in the order they land in a target row.
                    __m128i r[8];
                    for (int i = 0; i < 8; ++i) {
                        // Rows are loaded bottom first when the bottom stored row becomes the left
                        // column, matching turn().
                        const int row = columnFromTop ? y + i : y + 7 - i;
                        r[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + size_t(row) * sourceStride + size_t(x)));
                    }
                    // Three rounds of unpacking (bytes, then 16-bit pairs, then 32-bit quads)
                    // transpose the 8 × 8 bytes. Each element of columns holds stored column 2j in
                    // its low 8 bytes and column 2j + 1 in its high 8 bytes.
                    const __m128i a0 = _mm_unpacklo_epi8(r[0], r[1]);
                    const __m128i a1 = _mm_unpacklo_epi8(r[2], r[3]);
                    const __m128i a2 = _mm_unpacklo_epi8(r[4], r[5]);
                    const __m128i a3 = _mm_unpacklo_epi8(r[6], r[7]);
                    const __m128i b0 = _mm_unpacklo_epi16(a0, a1);
                    const __m128i b1 = _mm_unpackhi_epi16(a0, a1);
                    const __m128i b2 = _mm_unpacklo_epi16(a2, a3);
                    const __m128i b3 = _mm_unpackhi_epi16(a2, a3);
                    const __m128i columns[4] = { _mm_unpacklo_epi32(b0, b2), _mm_unpackhi_epi32(b0, b2), _mm_unpacklo_epi32(b1, b3),
                        _mm_unpackhi_epi32(b1, b3) };
                    // With reversed loading the block's row y + 7 comes first, and it maps to
                    // height - 1 - (y + 7) = height - 8 - y.
                    const size_t targetX = size_t(columnFromTop ? y : height - 8 - y);
                    for (int k = 0; k < 8; ++k) {
                        const int targetY = rowFromLeft ? x + k : width - 1 - (x + k);
                        const __m128i pair = columns[k / 2];
                        _mm_storel_epi64(reinterpret_cast<__m128i*>(target + size_t(targetY) * targetStride + targetX),
                            k % 2 ? _mm_unpackhi_epi64(pair, pair) : pair);
                    }
#else
                    for (int i = 0; i < 8; ++i) {
                        for (int k = 0; k < 8; ++k)
                            put(x + k, y + i);
                    }
#endif
                }
            }
        }
    }
    // Whole-block rows still need their columns past wholeColumns; the rows past wholeRows need
    // every column.
    for (int y = 0; y < height; ++y) {
        for (int x = y < wholeRows ? wholeColumns : 0; x < width; ++x)
            put(x, y);
    }
}

void readUpright(RowDecoder& rows, uint8_t* target, int orientation)
{
    const int width = rows.width();
    const int height = rows.height();
    const OrientedWriter writer(target, width, height, orientation);
    // Direct orientations decode straight into the target and need no band buffer; turned ones
    // decode into bandPixels and are put a band at a time.
    const int band = writer.writesDirectly() ? 16 : OrientedWriter::turningBand;
    const size_t stride = size_t(width) * 4;
    std::vector<uint8_t> bandPixels;
    if (!writer.writesDirectly())
        bandPixels.resize(size_t(band) * stride);
    std::vector<uint8_t*> pointers(size_t(band), nullptr);
    int y = 0;
    while (y < height) {
        const int count = std::min(band, height - y);
        for (int i = 0; i < count; ++i)
            pointers[size_t(i)] = writer.writesDirectly() ? writer.directRow(y + i) : bandPixels.data() + size_t(i) * stride;
        // A short count means the data ran out or broke. Only the rows delivered are finished, and
        // the loop stops after them.
        const int got = rows.readRows(pointers.data(), count);
        if (got > 0) {
            if (writer.writesDirectly())
                writer.finishDirectRows(y, got);
            else
                writer.put(bandPixels.data(), stride, y, got);
            y += got;
        }
        if (got < count)
            break;
    }
    // Rows handed to the decoder but not delivered may hold partial data; clearFrom zeroes them
    // and everything after, so they are transparent.
    if (y < height)
        writer.clearFrom(y);
}

std::shared_ptr<Bitmap> decodeUpright(RowDecoder& rows, int orientation)
{
    // The pixel count is the same either way round, so rgba is sized from the stored sides.
    auto bitmap = std::make_shared<Bitmap>();
    const bool swaps = orientationSwapsAxes(orientation);
    bitmap->width = swaps ? rows.height() : rows.width();
    bitmap->height = swaps ? rows.width() : rows.height();
    bitmap->rgba.resize(size_t(rows.width()) * size_t(rows.height()) * 4);
    readUpright(rows, bitmap->rgba.data(), orientation);
    return bitmap;
}

Bitmap turnedUpright(Bitmap stored, int orientation)
{
    // Orientation 1 and values outside 2 to 8 return the bitmap moved through, with no copy of its
    // pixels.
    if (orientation <= 1 || orientation > 8)
        return stored;
    Bitmap upright;
    const bool swaps = orientationSwapsAxes(orientation);
    upright.width = swaps ? stored.height : stored.width;
    upright.height = swaps ? stored.width : stored.height;
    upright.rgba.resize(stored.rgba.size());
    // All stored rows go in a single put(), which splits them into bands itself when the picture
    // turns.
    OrientedWriter(upright.rgba.data(), stored.width, stored.height, orientation).put(stored.rgba.data(), size_t(stored.width) * 4, 0, stored.height);
    return upright;
}

// Orientations 2 to 8 decode into m_stored and are turned in finish(); any other value decodes
// straight into the bitmap.
WholeOrientedDecode::WholeOrientedDecode(int storedWidth, int storedHeight, int orientation)
    : m_storedWidth(storedWidth)
    , m_storedHeight(storedHeight)
    , m_orientation(orientation)
    , m_upright(orientation <= 1 || orientation > 8)
{
    const bool swaps = orientationSwapsAxes(orientation);
    m_bitmap->width = swaps ? storedHeight : storedWidth;
    m_bitmap->height = swaps ? storedWidth : storedHeight;
    m_bitmap->rgba.resize(size_t(storedWidth) * size_t(storedHeight) * 4);
    if (!m_upright)
        m_stored.resize(m_bitmap->rgba.size());
}

// finish() must come after the decoder has filled target(). Without it, a turned picture's bitmap
// stays zero.
std::shared_ptr<Bitmap> WholeOrientedDecode::finish()
{
    if (!m_upright)
        OrientedWriter(m_bitmap->rgba.data(), m_storedWidth, m_storedHeight, m_orientation).put(m_stored.data(), stride(), 0, m_storedHeight);
    return m_bitmap;
}

}

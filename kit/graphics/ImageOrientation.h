#pragma once

#include "kit/graphics/Bitmap.h"
#include "kit/graphics/ImageRowDecoder.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kit::imaging {

// EXIF orientations 5..8 turn the picture a quarter, so width and height swap.
inline bool orientationSwapsAxes(int orientation) { return orientation >= 5 && orientation <= 8; }

// Reverses the order of the 4-byte pixels of one row.
void mirrorRow(uint8_t* row, int width);

// Places the rows of a stored (camera-oriented) picture of 4-byte pixels into an upright buffer
// while they are decoded, so no second full-size buffer is needed to turn it afterwards.
class OrientedWriter {
public:
    // Stored rows to hand to put() at once when the picture turns a quarter: enough that each
    // target row gets a few whole cache lines, few enough to stay cached.
    static constexpr int turningBand = 64;

    // `target` holds the upright picture, rows packed without padding.
    OrientedWriter(uint8_t* target, int storedWidth, int storedHeight, int orientation);

    // True when stored rows can be decoded straight into the target (no quarter turn).
    bool writesDirectly() const { return !orientationSwapsAxes(m_orientation); }
    // Where stored row `y` goes when writesDirectly(); the row is finished by finishDirectRows.
    uint8_t* directRow(int y) const;
    // Mirrors rows written through directRow when the orientation flips left and right.
    void finishDirectRows(int firstRow, int count) const;
    // Copies `count` stored rows from `rows` (row stride `stride` bytes) into place.
    void put(const uint8_t* rows, size_t stride, int firstRow, int count) const;
    // Makes stored rows from `firstRow` on zero (transparent), after a failed decode.
    void clearFrom(int firstRow) const;

private:
    uint8_t* m_target { nullptr };
    int m_storedWidth { 0 };
    int m_storedHeight { 0 };
    int m_orientation { 1 };
};

// Places a plane of 1-byte samples (`width` x `height` as stored, rows `sourceStride` apart)
// upright into `target` (rows `targetStride` apart), for one component of a picture kept as
// separate planes. Works in tiles, so both sides are read and written a cache line at a time.
void turnPlane(const uint8_t* source, size_t sourceStride, int width, int height, uint8_t* target, size_t targetStride, int orientation);

// Reads every row of `rows` into `target` (the upright picture, rows packed), a band at a time.
// Rows that could not be decoded are left zero.
void readUpright(RowDecoder& rows, uint8_t* target, int orientation);
// The upright picture of `rows` in a new bitmap.
std::shared_ptr<Bitmap> decodeUpright(RowDecoder& rows, int orientation);
// A stored picture turned upright (moved through unchanged when it already is).
Bitmap turnedUpright(Bitmap stored, int orientation);

// For decoders that fill a whole buffer at once: they decode the stored picture into
// target(), and finish() turns it upright into the returned bitmap. An upright picture is
// decoded straight into the bitmap.
class WholeOrientedDecode {
public:
    WholeOrientedDecode(int storedWidth, int storedHeight, int orientation);

    uint8_t* target() { return m_upright ? m_bitmap->rgba.data() : m_stored.data(); }
    size_t stride() const { return size_t(m_storedWidth) * 4; }
    size_t size() const { return m_bitmap->rgba.size(); }
    std::shared_ptr<Bitmap> finish();

private:
    int m_storedWidth { 0 };
    int m_storedHeight { 0 };
    int m_orientation { 1 };
    bool m_upright { true };
    std::shared_ptr<Bitmap> m_bitmap { std::make_shared<Bitmap>() };
    std::vector<uint8_t> m_stored;
};

}

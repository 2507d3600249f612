#pragma once

#include "kit/ui/Bitmap.h"

#include <cstddef>
#include <cstdint>

namespace kit::imaging {

// EXIF orientations 5..8 turn the picture a quarter, so width and height swap.
inline bool orientationSwapsAxes(int orientation) { return orientation >= 5 && orientation <= 8; }

// Reverses the order of the RGBA pixels of one row.
void mirrorRow(uint8_t* row, int width);

// Places the rows of a stored (camera-oriented) picture into an upright bitmap while they are
// decoded, so no second full-size buffer is needed to rotate afterwards.
class OrientedWriter {
public:
    // `target` must already have the upright size and a buffer of width * height * 4 bytes.
    OrientedWriter(Bitmap& target, int storedWidth, int storedHeight, int orientation);

    // True when stored rows can be decoded straight into the target (no quarter turn).
    bool writesDirectly() const { return !orientationSwapsAxes(m_orientation); }
    // Where stored row `y` goes when writesDirectly(); the row is finished by finishDirectRows.
    uint8_t* directRow(int y) const;
    // Mirrors rows written through directRow when the orientation flips left and right.
    void finishDirectRows(int firstRow, int count) const;
    // Copies `count` stored rows from `rows` (row stride `stride` bytes) into place.
    void put(const uint8_t* rows, size_t stride, int firstRow, int count) const;
    // Makes stored rows from `firstRow` on transparent (what is left after a failed decode).
    void clearFrom(int firstRow) const;

private:
    Bitmap& m_target;
    int m_storedWidth { 0 };
    int m_storedHeight { 0 };
    int m_orientation { 1 };
};

}

/*
 * Writes decoded rows of 4-byte pixels, handed over in stored order and in bands of any size, into
 * a target bitmap laid out upright for orientation codes 1 to 8. The direct path keeps the stored
 * width and handles codes 2 to 4 by reversing row order and mirroring rows. Codes 5 to 8 transpose
 * each band into target columns. clearFrom blanks rows the decoder never delivered, using the same
 * mapping.
 */
#include "kit/ui/ImageOrientation.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kit::imaging {

void mirrorRow(uint8_t* row, int width)
{
    // Swaps whole pixels from both ends inwards; the middle pixel of an odd width stays put.
    for (int left = 0, right = width - 1; left < right; ++left, --right) {
        uint8_t pixel[4];
        std::memcpy(pixel, row + size_t(left) * 4, 4);
        std::memcpy(row + size_t(left) * 4, row + size_t(right) * 4, 4);
        std::memcpy(row + size_t(right) * 4, pixel, 4);
    }
}

// Any code outside 1 to 8 is treated as 1.
OrientedWriter::OrientedWriter(Bitmap& target, int storedWidth, int storedHeight, int orientation)
    : m_target(target)
    , m_storedWidth(storedWidth)
    , m_storedHeight(storedHeight)
    , m_orientation(orientation >= 1 && orientation <= 8 ? orientation : 1)
{
}

uint8_t* OrientedWriter::directRow(int y) const
{
    const bool flipsVertically = m_orientation == 3 || m_orientation == 4;
    // Codes 3 and 4 fill the target from the bottom: with 100 rows, stored row 0 goes to target
    // row 99.
    const int targetRow = flipsVertically ? m_storedHeight - 1 - y : y;
    return m_target.rgba.data() + size_t(targetRow) * size_t(m_storedWidth) * 4;
}

void OrientedWriter::finishDirectRows(int firstRow, int count) const
{
    // Only codes 2 and 3 mirror, and they do so on the rows just copied.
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
    // A quarter turn: stored row y becomes a target column, stored column x a target row. Going
    // column by column over a band of rows writes `count` neighbouring pixels of each target row.
    const size_t targetStride = size_t(m_storedHeight) * 4;
    const bool columnFromTop = m_orientation == 5 || m_orientation == 8; // stored row 0 is the left edge
    const bool rowFromLeft = m_orientation == 5 || m_orientation == 6; // stored column 0 is the top edge
    for (int x = 0; x < m_storedWidth; ++x) {
        // For code 6, the stored pixel at row 0, column 0 of a picture 3 rows tall lands at target
        // row 0, column 2.
        const int targetY = rowFromLeft ? x : m_storedWidth - 1 - x;
        // Each target row is storedHeight pixels wide, because the target is as wide as the stored
        // picture is tall.
        uint8_t* targetRow = m_target.rgba.data() + size_t(targetY) * targetStride;
        const uint8_t* source = rows + size_t(x) * 4;
        for (int i = 0; i < count; ++i, source += stride) {
            const int y = firstRow + i;
            const int targetX = columnFromTop ? y : m_storedHeight - 1 - y;
            std::memcpy(targetRow + size_t(targetX) * 4, source, 4);
        }
    }
}

void OrientedWriter::clearFrom(int firstRow) const
{
    if (firstRow >= m_storedHeight)
        return;
    // One zeroed row is reused for every row, through a stride of 0.
    const std::vector<uint8_t> clear(size_t(m_storedWidth) * 4, 0);
    // Passing through put places the blanked rows where the orientation maps them, which is
    // columns for a quarter turn; a negative start is raised to 0.
    for (int y = std::max(firstRow, 0); y < m_storedHeight; ++y)
        put(clear.data(), 0, y, 1);
}

}

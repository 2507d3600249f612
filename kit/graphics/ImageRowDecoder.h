#pragma once

#include <cstdint>

namespace kit::imaging {

// Stored (camera-oriented) rows of a picture, decoded top to bottom a few at a time, so a
// consumer that takes rows as they come never holds the whole picture.
class RowDecoder {
public:
    virtual ~RowDecoder() = default;

    virtual int width() const = 0;
    virtual int height() const = 0;
    // Decodes the next rows into rows[0], rows[1], ... (width() RGBA pixels each, straight alpha).
    // Returns how many; fewer than asked only at the end of the picture or where its data ran out
    // or broke, after which no more rows come.
    virtual int readRows(uint8_t** rows, int count) = 0;
};

}

#pragma once

#include <cstddef>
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

    // A decoder whose rows come in two steps, decompressing and then rebuilding each row from the
    // one before, can run each step on its own thread. packedRowBytes() > 0 says it can:
    // readPackedRows decompresses the next `count` rows into `packed`, packedRowBytes() apart, and
    // returns how many (as readRows does); rowFromPacked then takes them in order, one by one,
    // into width() RGBA pixels, false when the row is broken (no more rows after it). readRows
    // must not be mixed with these.
    virtual size_t packedRowBytes() const { return 0; }
    virtual int readPackedRows(uint8_t*, int) { return 0; }
    virtual bool rowFromPacked(uint8_t*, uint8_t*) { return false; }
};

}

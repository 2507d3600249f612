#pragma once

#include "kit/graphics/Bitmap.h"

#include <cstdint>
#include <vector>

namespace kit::imaging {

// Draws a picture over a width x height bitmap while it is being decoded: source rows come in one
// by one, top to bottom, and each target row is finished as soon as the last source row it covers
// has arrived. Shrinking averages the area each new pixel covers (a box filter with fractional
// edges); growing interpolates linearly. Colours are weighted by alpha, so transparent pixels do
// not darken their neighbours.
//
// Work is linear in the source's size; memory is the target plus a few rows of the target's
// width, whatever the source's width or height.
class RowResampler {
public:
    RowResampler(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight);

    // The next source row: sourceWidth RGBA pixels, straight alpha. Rows past the source's
    // height are ignored.
    void addRow(const uint8_t* rgba);
    // `count` transparent source rows, for data that ran out.
    void addTransparentRows(int count);
    int rowsAdded() const { return m_sourceY; }

    // The target, once every source row was added (missing rows count as transparent).
    Bitmap finish();

private:
    // Where one target index takes its source indices from along one axis.
    struct Span {
        int first { 0 };
        int last { 0 };
        float firstWeight { 1 };
        float lastWeight { 0 }; // shrinking: the last index's weight; growing: the second index's
        float scale { 1 }; // shrinking: 1 / total weight
    };
    static std::vector<Span> spans(int sourceLength, int targetLength);
    void resampleRow(const uint8_t* rgba, float* out) const;
    // Takes source row y, already across in m_row, into the target rows it covers.
    void advance(int y);
    void emitRow(int targetY, const float* premultiplied);

    int m_sourceWidth { 0 };
    int m_sourceHeight { 0 };
    bool m_shrinksHorizontally { true };
    bool m_shrinksVertically { true };
    std::vector<Span> m_columns;
    std::vector<Span> m_rowSpans;
    Bitmap m_target;
    int m_sourceY { 0 };
    int m_targetY { 0 };
    std::vector<float> m_row; // the current source row, resampled across
    std::vector<float> m_sum; // shrinking: the target row being gathered; growing: the one being blended
    std::vector<float> m_previous; // growing: the source row before m_row, resampled across
};

// The whole of `source` through a RowResampler.
Bitmap resample(const Bitmap& source, int width, int height);

}

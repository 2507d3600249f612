#pragma once

#include "kit/graphics/Bitmap.h"

namespace kit::imaging {

// Draws the whole of `source` over a width x height bitmap. Shrinking averages the area each new
// pixel covers (a box filter with fractional edges); growing interpolates linearly. Colours are
// weighted by alpha, so transparent pixels do not darken their neighbours.
Bitmap resample(const Bitmap& source, int width, int height);

}

#pragma once

#include "kit/graphics/Bitmap.h"

#include <cstdint>
#include <vector>

namespace kit {

class View;
class Window;

// Draws a view tree off screen with the painter, as the headless backend's only way of
// showing it: to pixels for comparisons, or to PNG bytes for files and reference pictures.
class HeadlessRenderer {
public:
    // The view and its visible subviews over the view's own bounds, `scale` pixels per point
    // (sides rounded up). Where nothing is drawn the pixels are transparent. Empty for a view
    // with no area.
    static Bitmap renderBitmap(const View& view, double scale = 1);
    static std::vector<uint8_t> renderPNG(const View& view, double scale = 1);
    // The whole window as it is on screen. Lay it out first (layoutIfNeeded) when it may be due.
    static std::vector<uint8_t> renderWindowPNG(const Window& window, double scale = 1);
};

}

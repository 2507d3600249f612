#pragma once

#include "kit/graphics/Color.h"
#include "kit/graphics/Geometry.h"
#include "kit/graphics/TextLayout.h"

#include <string>
#include <vector>

typedef struct _cairo cairo_t;

namespace kit {

class Image;

// Drawing primitives over Cairo: fills, strokes, shadows, text, pictures and the spinner.
// ViewPainter (kit/ui) walks views and draws each one with them.
//
// Drawing is deterministic: the same pixels on every machine with the same libraries, and
// nothing depends on time except the spinner, which follows the run loop's clock (virtual in
// tests).
class Painter {
public:
    // Reads the time from the main run loop's clock.
    explicit Painter(cairo_t* cairo);
    Painter(cairo_t* cairo, double now);

    cairo_t* cairo() const { return m_cairo; }
    // The run loop's time when this painter was made.
    double now() const { return m_now; }

    void save();
    void restore();
    // Intersects the clip with the rectangle, its corners rounded by `cornerRadius`.
    void clipToRect(Rect rect, double cornerRadius = 0);

    void fillRect(Rect rect, const Color& color);
    void fillRoundedRect(Rect rect, double cornerRadius, const Color& color);
    // A line of `lineWidth` drawn inside the rectangle's edge, as a layer's border is.
    void strokeRoundedRectInside(Rect rect, double cornerRadius, double lineWidth, const Color& color);
    // A linear gradient over the rectangle. `startPoint` and `endPoint` are in the unit square
    // of the rectangle ((0, 0) its top-left corner, (1, 1) its bottom-right); `locations`, when
    // given for every colour, place the colours along that line (0...1), otherwise they are
    // spread evenly. Beyond the ends the end colours continue.
    void fillLinearGradient(Rect rect, const std::vector<Color>& colors, const std::vector<double>& locations, Point startPoint, Point endPoint);
    void fillLine(Point from, Point to, double lineWidth, const Color& color);
    // A soft shadow of the rounded rectangle: its shape blurred with a Gaussian of standard
    // deviation `blurRadius` (a layer's shadow radius) and filled with `color`.
    void fillShadow(Rect rect, double cornerRadius, const Color& color, double blurRadius);

    void drawText(const std::string& text, const TextStyle& style, Rect rect);
    // The whole picture stretched over `rect`, filtered for the size it lands at on the device.
    void drawImage(const Image& image, Rect rect);
    // The picture's alpha used as a mask for `tint`: how template-style icons are drawn.
    void drawTintedImage(const Image& image, Rect rect, const Color& tint);
    // The classic spinner of spokes, `diameter` wide, centred on `center`. Animating, the bright
    // spoke moves one place every 1/spinnerSpokes of spinnerPeriod seconds of the clock.
    void drawSpinner(Point center, double diameter, const Color& color, bool animating);
    static constexpr int spinnerSpokes = 8;
    static constexpr double spinnerPeriod = 1.0;
    // Which spoke is bright at time `now`.
    static int spinnerStep(double now);

private:
    void paintImage(const Image& image, Rect rect, const Color* tint);

    cairo_t* m_cairo { nullptr };
    double m_now { 0 };
};

}

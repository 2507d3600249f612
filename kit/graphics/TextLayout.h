#pragma once

#include "kit/graphics/Color.h"
#include "kit/graphics/Font.h"
#include "kit/graphics/Geometry.h"

#include <string>

typedef struct _cairo cairo_t;

namespace kit {

enum class TextAlignment { Left = 0, Center = 1, Right = 2, Justified = 3, Natural = 4 };
enum class LineBreakMode { ByWordWrapping = 0, ByCharWrapping = 1, ByClipping = 2, ByTruncatingHead = 3, ByTruncatingTail = 4, ByTruncatingMiddle = 5 };

struct TextStyle {
    Font font;
    Color color { Color::label() };
    TextAlignment alignment { TextAlignment::Natural };
    // 0: as many lines as the text needs.
    int numberOfLines { 1 };
    LineBreakMode lineBreakMode { LineBreakMode::ByTruncatingTail };
};

// Text measured and drawn with Pango at 72 dots per inch, so one point is one unit, with
// hinting off so that sizes are the same on every machine.
class TextLayout {
public:
    // The size the text takes when it may be at most `maxWidth` wide (<= 0: unlimited),
    // rounded up to whole points. The height is not limited except by the line count.
    static Size measure(const std::string& text, const TextStyle& style, double maxWidth);
    // Draws the text inside `rect` (current user space of `cairo`), vertically centred as a
    // label draws, cut at the rect's height and line count.
    static void draw(cairo_t* cairo, const std::string& text, const TextStyle& style, Rect rect);
    // Pango's weight (a PangoWeight value) for a font weight, for native text widgets.
    static int pangoWeight(Font::Weight weight);
};

}

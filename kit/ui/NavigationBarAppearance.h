#pragma once

#include "kit/graphics/Color.h"

#include <optional>

namespace kit {

// The material behind a bar. There is no compositor blur here: a blurred bar is drawn as a
// translucent wash of the system background, which keeps the content under it readable.
struct BlurEffect {
    enum class Style { ExtraLight = 0, Light = 1, Dark = 2, Regular = 4, Prominent = 5 };
    Style style { Style::Regular };

    static BlurEffect effectWithStyle(Style style) { return { style }; }
    // The colour that stands in for the blur.
    Color standInColor() const;
};

// How a navigation bar looks in one of its states (standard, scroll edge, compact).
class NavigationBarAppearance {
public:
    // The system's default: an opaque-looking translucent background with a hairline shadow.
    void configureWithDefaultBackground();
    void configureWithOpaqueBackground();
    void configureWithTransparentBackground();

    std::optional<Color> backgroundColor;
    std::optional<BlurEffect> backgroundEffect;
    std::optional<Color> shadowColor;

    // What the bar draws as its background: the colour when one is set, else the effect's
    // stand-in.
    std::optional<Color> resolvedBackgroundColor() const;
};

}

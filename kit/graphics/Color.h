/*
 * Defines the colour value type: four double components, with alpha opaque by default. It has
 * factories for fixed and named system colours, a name lookup and a hex parser. Every factory
 * returns a plain value, so colours are copied freely and compared member by member with the
 * defaulted ==.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kit {

// An sRGB colour with straight alpha, components in 0...1.
struct Color {
    double red { 0 };
    double green { 0 };
    double blue { 0 };
    // Because alpha defaults to 1, a brace-initialised Color {} is opaque black, not clear.
    double alpha { 1 };

    static Color rgb(double r, double g, double b, double a = 1) { return { r, g, b, a }; }
    // A grey: all three channels are equal to w.
    static Color white(double w, double a = 1) { return { w, w, w, a }; }

    static Color black() { return { 0, 0, 0, 1 }; }
    // Gives the same value as white(1).
    static Color whiteColor() { return { 1, 1, 1, 1 }; }
    static Color clear() { return { 0, 0, 0, 0 }; }
    static Color lightGray() { return white(2.0 / 3.0); }
    static Color darkGray() { return white(1.0 / 3.0); }
    static Color gray() { return white(0.5); }
    // Pure opaque red. system() lists it under the name "red".
    static Color red_() { return { 1, 0, 0, 1 }; }

    // Named system colours in their light appearance.
    static Color systemBackground() { return whiteColor(); }
    // Each channel is written as a 0...255 byte value divided by 255, the same pattern as the
    // other system colours.
    static Color secondarySystemBackground() { return rgb(242 / 255.0, 242 / 255.0, 247 / 255.0); }
    static Color systemGroupedBackground() { return secondarySystemBackground(); }
    // The rows of a grouped table, over its grouped background.
    static Color secondarySystemGroupedBackground() { return whiteColor(); }
    static Color label() { return black(); }
    // Translucent: with alpha 0.6 the shade seen depends on what it is drawn over.
    static Color secondaryLabel() { return rgb(60 / 255.0, 60 / 255.0, 67 / 255.0, 0.6); }
    static Color systemGray() { return rgb(142 / 255.0, 142 / 255.0, 147 / 255.0); }
    static Color systemGray5() { return rgb(229 / 255.0, 229 / 255.0, 234 / 255.0); }
    // Same channels as secondaryLabel, with a lower alpha of 0.29.
    static Color separator() { return rgb(60 / 255.0, 60 / 255.0, 67 / 255.0, 0.29); }
    static Color systemBlue() { return rgb(0, 122 / 255.0, 1); }
    static Color systemRed() { return rgb(1, 59 / 255.0, 48 / 255.0); }

    // A system colour by its name ("systemBlue", "lightGray", "secondarySystemBackground"...).
    static std::optional<Color> system(std::string_view name);
    // "#RRGGBB" or "#RRGGBBAA".
    static std::optional<Color> fromHex(std::string_view hex);

    // Keeps red, green and blue and replaces alpha, with no clamping of a to 0...1.
    Color withAlphaComponent(double a) const { return { red, green, blue, a }; }
    // Compares the doubles exactly. rgb(0.5, 0.5, 0.5) equals gray(), but values that differ only
    // by rounding do not.
    bool operator==(const Color&) const = default;
};

}

/*
 * Maps each blur style to a flat colour and fills in three preset appearances.
 * resolvedBackgroundColor takes the explicit colour first and the effect's colour second. A preset
 * that resets backgroundColor therefore shows its blur's colour, while a set colour overrides any
 * effect.
 */
#include "kit/ui/NavigationBarAppearance.h"

namespace kit {

Color BlurEffect::standInColor() const
{
    // Dark and ExtraLight have fixed greys; the other three styles use the system background at
    // alpha 0.94.
    switch (style) {
    case Style::Dark:
        return Color::white(0.11, 0.92);
    case Style::ExtraLight:
        return Color::white(0.97, 0.94);
    case Style::Light:
    case Style::Regular:
    case Style::Prominent:
        break;
    }
    return Color::systemBackground().withAlphaComponent(0.94);
}

void NavigationBarAppearance::configureWithDefaultBackground()
{
    // With the colour cleared, resolvedBackgroundColor falls through to the Regular effect's
    // colour.
    backgroundColor.reset();
    backgroundEffect = BlurEffect::effectWithStyle(BlurEffect::Style::Regular);
    shadowColor = Color::separator();
}

void NavigationBarAppearance::configureWithOpaqueBackground()
{
    backgroundColor = Color::systemBackground();
    backgroundEffect.reset();
    shadowColor = Color::separator();
}

void NavigationBarAppearance::configureWithTransparentBackground()
{
    backgroundColor = Color::clear();
    backgroundEffect.reset();
    // With no shadow colour, the navigation bar hides its hairline.
    shadowColor.reset();
}

std::optional<Color> NavigationBarAppearance::resolvedBackgroundColor() const
{
    if (backgroundColor)
        return backgroundColor;
    if (backgroundEffect)
        return backgroundEffect->standInColor();
    // Reached only when neither a colour nor an effect is set.
    return std::nullopt;
}

}

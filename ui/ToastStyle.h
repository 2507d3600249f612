#pragma once

#include "kit/graphics/Color.h"
#include "kit/graphics/Font.h"
#include "kit/graphics/Geometry.h"
#include "kit/graphics/TextLayout.h"
#include "ui/ToastFraction.h"

#include <cstdint>

namespace vexo {

// The look of a toast and of the activity bubble. A plain value: copies are independent.
// Sizes are in points, times in seconds. The three fractions stay within 0...1 whatever is
// stored into them.
struct ToastStyle {
    kit::Color backgroundColor { kit::Color::black().withAlphaComponent(0.8) };
    kit::Color titleColor { kit::Color::whiteColor() };
    kit::Color messageColor { kit::Color::whiteColor() };
    // Shares of the host's width and height that the text may take.
    ToastFraction<double> maxWidthPercentage { 0.8 };
    ToastFraction<double> maxHeightPercentage { 0.8 };
    // Around the contents and between image and text.
    double horizontalPadding { 10.0 };
    // Around the contents, between title and message, and (the shared style's) between a
    // top or bottom toast and the safe area's edge.
    double verticalPadding { 10.0 };
    double cornerRadius { 10.0 };
    kit::Font titleFont { kit::Font::boldSystemFont(16) };
    kit::Font messageFont { kit::Font::systemFont(16) };
    kit::TextAlignment titleAlignment { kit::TextAlignment::Center };
    kit::TextAlignment messageAlignment { kit::TextAlignment::Center };
    // 0: no line limit.
    int64_t titleNumberOfLines { 0 };
    int64_t messageNumberOfLines { 0 };
    // The four shadow fields below take effect only when this is true.
    bool displayShadow { false };
    // Used by the activity bubble; a toast's own shadow is always black.
    kit::Color shadowColor { kit::Color::black() };
    ToastFraction<float> shadowOpacity { 0.8f };
    double shadowRadius { 6.0 };
    kit::Size shadowOffset { 4.0, 4.0 };
    kit::Size imageSize { 80.0, 80.0 };
    kit::Size activitySize { 100.0, 100.0 };
    // Every fade in and fade out.
    double fadeDuration { 0.2 };
    kit::Color activityIndicatorColor { kit::Color::whiteColor() };
    kit::Color activityBackgroundColor { kit::Color::black().withAlphaComponent(0.8) };
};

}

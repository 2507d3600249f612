/*
 * Declares a view that draws a spinning wheel in one of two sizes. The style sets the side length
 * that intrinsicContentSize can report. While the wheel is animating, needsContinuousFrames is
 * true, so drawing is requested frame after frame. It then stops being requested once animation
 * ends.
 */
#pragma once

#include "kit/ui/View.h"

namespace kit {

// A spinning wheel that shows work under way.
class ActivityIndicatorView : public View {
public:
    enum class Style { Medium = 100, Large = 101 };

    explicit ActivityIndicatorView(Style style = Style::Medium);
    explicit ActivityIndicatorView(Rect frame);
    const char* typeName() const override { return "ActivityIndicatorView"; }
    KeyValueResult setValueForKey(std::string_view key, const std::any& value) override;
    AccessibilityRole accessibilityRole() const override { return AccessibilityRole::ProgressIndicator; }

    Style style() const { return m_style; }
    void setStyle(Style style);
    const Color& color() const { return m_color; }
    void setColor(Color color);
    bool hidesWhenStopped() const { return m_hidesWhenStopped; }
    void setHidesWhenStopped(bool hides);
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return m_animating; }

    // 20 points for the medium style, 37 for the large one.
    static double sideLength(Style style) { return style == Style::Large ? 37 : 20; }
    Size intrinsicContentSize() const override;
    void drawContent(Painter& painter) const override;
    // Follows m_animating directly, so continuous frames are requested only between startAnimating
    // and stopAnimating.
    bool needsContinuousFrames() const override { return m_animating; }

private:
    Style m_style { Style::Medium };
    Color m_color { Color::systemGray() };
    // Starts true, so a new indicator is set to hide whenever it is not animating.
    bool m_hidesWhenStopped { true };
    bool m_animating { false };
};

}

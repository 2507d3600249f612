#pragma once

#include "kit/ui/Control.h"

#include <optional>

namespace kit {

// An on/off control. A tap (a touch that lifts inside, or near, it) flips it and sends
// ValueChanged; setting the state in code sends nothing, as on the platform. It always has
// its natural size, 51 × 31 points, whatever frame it is given.
class Switch : public Control {
public:
    static constexpr double width = 51;
    static constexpr double height = 31;

    Switch();
    explicit Switch(Rect frame);
    const char* typeName() const override { return "Switch"; }
    KeyValueResult setValueForKey(std::string_view key, const std::any& value) override;
    AccessibilityRole accessibilityRole() const override { return AccessibilityRole::Switch; }
    std::optional<bool> accessibilityChecked() const override { return m_on; }

    bool isOn() const { return m_on; }
    void setOn(bool on) { setOn(on, false); }
    void setOn(bool on, bool animated);
    // The track's colour while on; the system green when not set.
    std::optional<Color> onTintColor() const { return m_onTintColor; }
    void setOnTintColor(std::optional<Color> color);

    void setFrame(Rect frame) override;
    Size sizeThatFits(Size size) const override;
    Size intrinsicContentSize() const override;
    void drawContent(Painter& painter) const override;

    static Color defaultOnTintColor();

protected:
    void touchEndedInside() override;

private:
    bool m_on { false };
    std::optional<Color> m_onTintColor;
};

}

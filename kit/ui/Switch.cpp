/*
 * Implements the fixed-size on/off control. Both constructors and setFrame keep only the origin of
 * a given frame, so the switch is always width by height. Every state change goes through setOn,
 * which redraws and announces an accessibility change only when the state really changes. A tap
 * flips the state, then sends ValueChanged and TouchUpInside to the targets. The storyboard keys
 * "on" and "onTintColor" are handled here, and every other key is passed on to Control.
 */
#include "kit/ui/Switch.h"

#include "kit/ui/KeyValue.h"

namespace kit {

Switch::Switch()
    : Switch(Rect {})
{
}

Switch::Switch(Rect frame)
    : Control(Rect { frame.x(), frame.y(), width, height })
{
}

Color Switch::defaultOnTintColor()
{
    return Color::rgb(52 / 255.0, 199 / 255.0, 89 / 255.0);
}

void Switch::setFrame(Rect frame)
{
    // The platform's switch keeps its own size; only the origin follows.
    Control::setFrame({ frame.x(), frame.y(), width, height });
}

Size Switch::sizeThatFits(Size) const
{
    return { width, height };
}

Size Switch::intrinsicContentSize() const
{
    return { width, height };
}

void Switch::setOn(bool on, bool)
{
    if (m_on == on)
        return;
    m_on = on;
    // Redraw so the track colour and thumb position match the new state.
    setNeedsDisplay();
    notifyChange(ViewChange::Accessibility);
}

void Switch::setOnTintColor(std::optional<Color> color)
{
    m_onTintColor = color;
    setNeedsDisplay();
}

void Switch::touchEndedInside()
{
    // A tap flips it, as a person expects, then its targets hear of the new state.
    const auto keepAlive = shared_from_this();
    // The strong reference taken above keeps the switch alive while its targets run, even if one
    // of them removes it from its parent.
    setOn(!m_on, true);
    sendActionsForControlEvents(ControlEvents::ValueChanged | ControlEvents::TouchUpInside);
}

KeyValueResult Switch::setValueForKey(std::string_view key, const std::any& value)
{
    if (key == "on")
        return setKeyValue(booleanKeyValue(value), [&](bool on) { setOn(on); });
    if (key == "onTintColor")
        return setKeyValue(optionalColorKeyValue(value), [&](std::optional<Color> color) { setOnTintColor(color); });
    // Unknown keys fall through, so Control and its bases can still accept or report them.
    return Control::setValueForKey(key, value);
}

}

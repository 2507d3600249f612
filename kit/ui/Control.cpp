/*
 * Holds a control's enabled, highlighted and selected flags and a list of actions, each paired
 * with an event bitmask. Touch tracking works in three steps. A touch starting on an enabled
 * control highlights it and sends TouchDown. Moves keep the highlight while the finger stays
 * within 70 points of the bounds. Lifting there runs the primary action, or else sends
 * TouchUpInside and PrimaryActionTriggered.
 */
#include "kit/ui/Control.h"

#include "kit/ui/KeyValue.h"
#include "kit/ui/Window.h"

namespace kit {

void Control::setEnabled(bool enabled)
{
    m_enabled = enabled;
    notifyChange(ViewChange::Appearance);
}

void Control::setHighlighted(bool highlighted)
{
    // Only highlight changes skip unchanged values; enabled and selected notify on every call.
    if (m_highlighted == highlighted)
        return;
    m_highlighted = highlighted;
    notifyChange(ViewChange::Appearance);
}

void Control::setSelected(bool selected)
{
    m_selected = selected;
    notifyChange(ViewChange::Appearance);
}

void Control::addTarget(ActionFunction action, unsigned events)
{
    // Duplicates are kept, and each fires separately.
    m_targets.push_back({ std::move(action), events });
}

void Control::addAction(const std::shared_ptr<Object>& target, std::string_view selector, unsigned events)
{
    if (!target)
        return;
    // The target is held weakly, so the control does not keep it alive. If the target is gone or
    // has no action for the selector, nothing happens.
    std::weak_ptr<Object> weakTarget = target;
    std::string name(selector);
    addTarget([weakTarget, name](const std::shared_ptr<Object>& sender) {
        if (auto target = weakTarget.lock()) {
            if (auto action = target->actionForSelector(name))
                action(sender);
        }
    }, events);
}

void Control::sendActionsForControlEvents(unsigned events)
{
    // The strong self reference and the copied list keep the iteration valid even if an action
    // removes the control or changes its targets.
    auto self = shared_from_this();
    auto targets = m_targets;
    for (auto& target : targets) {
        // A target fires when its mask shares any bit with the events sent.
        if (target.events & events)
            target.action(self);
    }
}

void Control::touchesBegan(Point)
{
    // A disabled control does not start tracking, so the later move and end calls are ignored too.
    if (!m_enabled)
        return;
    m_tracking = true;
    setHighlighted(true);
    sendActionsForControlEvents(ControlEvents::TouchDown);
}

void Control::touchesMoved(Point point)
{
    if (!m_tracking)
        return;
    // The point arrives in window coordinates (nullptr) and is converted into the control.
    // insetBy(-70, -70) grows the bounds by 70 on every side: for 100×44 bounds, x from -70 to 170
    // still counts.
    setHighlighted(bounds().insetBy(-70, -70).contains(convertPointFromView(point, nullptr)));
}

void Control::touchesEnded(Point point)
{
    if (!m_tracking)
        return;
    m_tracking = false;
    setHighlighted(false);
    // Enabled is checked again because the control may have been disabled during the touch.
    if (m_enabled && bounds().insetBy(-70, -70).contains(convertPointFromView(point, nullptr)))
        touchEndedInside();
}

void Control::touchEndedInside()
{
    if (!performPrimaryAction())
        sendActionsForControlEvents(ControlEvents::TouchUpInside | ControlEvents::PrimaryActionTriggered);
}

void Control::touchesCancelled()
{
    // Cancelling ends tracking and clears the highlight without sending any action.
    m_tracking = false;
    setHighlighted(false);
}

KeyValueResult Control::setValueForKey(std::string_view key, const std::any& value)
{
    if (key == "enabled")
        return setKeyValue(booleanKeyValue(value), [&](bool enabled) { setEnabled(enabled); });
    return View::setValueForKey(key, value);
}

}

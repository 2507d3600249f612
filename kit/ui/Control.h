#pragma once

#include "kit/ui/View.h"

#include <functional>
#include <vector>

namespace kit {

namespace ControlEvents {
enum : unsigned {
    TouchDown = 1 << 0,
    TouchUpInside = 1 << 6,
    ValueChanged = 1 << 12,
    PrimaryActionTriggered = 1 << 13,
    EditingChanged = 1 << 17,
};
}

// A view that turns touches into actions for its targets.
class Control : public View {
public:
    using View::View;
    using ActionFunction = std::function<void(const std::shared_ptr<Object>& sender)>;

    KeyValueResult setValueForKey(std::string_view key, const std::any& value) override;

    bool isEnabled() const { return m_enabled; }
    virtual void setEnabled(bool enabled);
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted);
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);

    void addTarget(ActionFunction action, unsigned events);
    // Connects a storyboard action: the target's method for `selector`, held weakly.
    void addAction(const std::shared_ptr<Object>& target, std::string_view selector, unsigned events);
    void removeAllTargets() { m_targets.clear(); }
    void sendActionsForControlEvents(unsigned events);

    void touchesBegan(Point point) override;
    void touchesMoved(Point point) override;
    void touchesEnded(Point point) override;
    void touchesCancelled() override;

protected:
    // A tap's primary action that replaces sending the control's actions (a button whose menu
    // opens on a tap); true when it was taken.
    virtual bool performPrimaryAction() { return false; }
    // A touch lifted inside (or near) the enabled control: by default the tap's actions.
    virtual void touchEndedInside();

private:
    struct Target {
        ActionFunction action;
        unsigned events { 0 };
    };
    std::vector<Target> m_targets;
    bool m_enabled { true };
    bool m_highlighted { false };
    bool m_selected { false };
    bool m_tracking { false };
};

}

/*
 * Tests a Switch placed in a window: taps flip it and fire ValueChanged with the new state, while
 * setOn from code, a lift far from the press and taps on a disabled switch report nothing.
 */
#include "kit/ui/Switch.h"

#include "kit/ui/Window.h"
#include "tests/support/MainLoop.h"

#include <gtest/gtest.h>

using namespace kit;

namespace {

using Phase = Window::TouchPhase;

struct SwitchOnScreen {
    SwitchOnScreen()
    {
        // Each ValueChanged appends the state read at that moment, so states lists the reported
        // values in order.
        control->addTarget([this](const std::shared_ptr<Object>&) { states.push_back(control->isOn()); }, ControlEvents::ValueChanged);
        window->addSubview(control);
        window->layoutIfNeeded();
    }
    void touch(Point down, Point up)
    {
        window->sendTouch(Phase::Began, down);
        window->sendTouch(Phase::Ended, up);
    }

    vexo::test::MainLoop loop;
    std::shared_ptr<Window> window { std::make_shared<Window>(Rect { 0, 0, 320, 480 }) };
    // A frame of any size gives the switch's own size.
    std::shared_ptr<Switch> control { std::make_shared<Switch>(Rect { 100, 100, 300, 5 }) };
    std::vector<bool> states;
};

}

TEST(Switch, aTapFlipsItAndReportsTheNewStateWhileCodeChangesReportNothing)
{
    SwitchOnScreen screen;
    EXPECT_EQ(screen.control->frame(), (Rect { 100, 100, Switch::width, Switch::height }));
    EXPECT_FALSE(screen.control->isOn());

    screen.touch({ 120, 115 }, { 120, 115 });
    // Lifted 5 and 3 points from the press, this still counts as a tap and flips the switch back
    // to off.
    screen.touch({ 120, 115 }, { 125, 118 });
    EXPECT_EQ(screen.states, (std::vector<bool> { true, false }));

    // Lifted far away: no tap.
    screen.touch({ 120, 115 }, { 310, 470 });
    screen.control->setOn(true);
    EXPECT_TRUE(screen.control->isOn());
    // Still two entries: neither the far lift nor setOn reported a change.
    EXPECT_EQ(screen.states.size(), 2u);
    EXPECT_EQ(screen.control->accessibilityChecked(), std::optional<bool>(true));

    screen.control->setEnabled(false);
    screen.touch({ 120, 115 }, { 120, 115 });
    // The disabled switch ignored the tap and kept the state set from code.
    EXPECT_TRUE(screen.control->isOn());
    EXPECT_EQ(screen.states.size(), 2u);
}

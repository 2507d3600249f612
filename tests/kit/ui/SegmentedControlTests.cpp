/*
 * Tests SegmentedControl with four 100-point segments: a tap selects a segment and sends
 * ValueChanged only when the selection changes and the control is enabled. A selection set in code
 * sends nothing, and an index outside the segments selects none. Segments carry their own
 * accessibility label and role, but hit testing returns the control.
 */
#include "kit/ui/SegmentedControl.h"

#include "kit/ui/Window.h"
#include "tests/support/MainLoop.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kit;

namespace {

// Four titled segments, 400 points wide, in a window; value changes are recorded.
struct SegmentsOnScreen {
    SegmentsOnScreen()
    {
        for (const char* title : { "A", "B", "C", "D" })
            control->insertSegmentWithTitle(title, control->numberOfSegments());
        // The first selection is made before the target is added, so it never shows in changes.
        control->setSelectedSegmentIndex(0);
        // Records the selected index at each ValueChanged send.
        control->addTarget([this](const std::shared_ptr<Object>&) { changes.push_back(control->selectedSegmentIndex()); }, ControlEvents::ValueChanged);
        window->addSubview(control);
        // Layout gives the segments their frames before any tap.
        window->layoutIfNeeded();
    }
    // Segment 2's centre is x 250, and y 120 is the middle of the control's height from 100 to
    // 140.
    void tapSegment(int index) { window->sendTap({ 100.0 * index + 50, 120 }); }

    vexo::test::MainLoop loop;
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect { 0, 0, 400, 400 });
    std::shared_ptr<SegmentedControl> control = std::make_shared<SegmentedControl>(Rect { 0, 100, 400, 40 });
    std::vector<int> changes;
};

}

TEST(SegmentedControl, aTapOnAnotherSegmentSelectsItAndSendsValueChanged)
{
    SegmentsOnScreen screen;
    screen.tapSegment(2);
    EXPECT_EQ(screen.control->selectedSegmentIndex(), 2);
    // The selected segment again changes nothing.
    screen.tapSegment(2);
    screen.tapSegment(0);
    EXPECT_EQ(screen.changes, (std::vector<int> { 2, 0 }));

    // A disabled control ignores taps, so neither the selection nor changes moves.
    screen.control->setEnabled(false);
    screen.tapSegment(3);
    EXPECT_EQ(screen.control->selectedSegmentIndex(), 0);
    EXPECT_EQ(screen.changes.size(), 2u);
}

TEST(SegmentedControl, aSelectionSetInCodeSendsNoEvent)
{
    SegmentsOnScreen screen;
    for (const int index : { 3, 1, 1 })
        screen.control->setSelectedSegmentIndex(index);
    EXPECT_EQ(screen.control->selectedSegmentIndex(), 1);
    // Outside the segments: none is selected.
    for (const int index : { 4, -2 }) {
        screen.control->setSelectedSegmentIndex(index);
        EXPECT_EQ(screen.control->selectedSegmentIndex(), SegmentedControl::noSegment) << index;
    }
    EXPECT_TRUE(screen.changes.empty());
}

TEST(SegmentedControl, segmentsNameThemselvesButTheControlTakesTheTouch)
{
    SegmentsOnScreen screen;
    screen.control->setAccessibilityLabelForSegmentAtIndex("Third", 2);
    auto segment = screen.control->viewForSegmentAtIndex(2);
    ASSERT_TRUE(segment);
    EXPECT_EQ(segment->accessibilityLabel(), "Third");
    EXPECT_EQ(segment->accessibilityRole(), AccessibilityRole::Button);
    // The point 250, 120 lies inside segment 2, yet the control is what the hit test returns.
    EXPECT_EQ(screen.window->hitTest({ 250, 120 }), screen.control);
}

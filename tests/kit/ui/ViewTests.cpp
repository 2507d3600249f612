/*
 * Tests how a view's geometry, autoresizing, hit testing, safe-area insets, animations and tap
 * delivery behave. Each test builds views with View::make from a frame, and mostly puts them in a
 * Window, which supplies hit testing, insets and touch input. Animations run on the clock of a
 * test MainLoop, so runFor decides how far they have gone and when their completions run.
 * Table-driven cases apply one change at a time and check a single outcome, undoing the change
 * where a later case relies on the old state.
 */
#include "kit/ui/GestureRecognizer.h"
#include "kit/ui/View.h"
#include "kit/ui/Window.h"
#include "tests/support/MainLoop.h"

#include <gtest/gtest.h>

using namespace kit;

TEST(View, frameFollowsCentreBoundsAndTransform)
{
    auto view = View::make({ 10, 20, 100, 50 });
    // The centre is the frame's midpoint: (10 + 100 / 2, 20 + 50 / 2) = (60, 45).
    EXPECT_EQ(view->center(), (Point { 60, 45 }));
    EXPECT_EQ(view->bounds(), (Rect { 0, 0, 100, 50 }));
    // The scale is about the centre, so the width becomes 110 and x becomes 60 - 55 = 5, while
    // bounds keep their size.
    view->setTransform(AffineTransform::scale(1.1, 1.1));
    const Rect scaled = view->frame();
    EXPECT_NEAR(scaled.x(), 5, 1e-9);
    EXPECT_NEAR(scaled.width(), 110, 1e-9);
    EXPECT_EQ(view->bounds().size, (Size { 100, 50 }));
    view->setTransform(AffineTransform::identity());
    EXPECT_EQ(view->frame(), (Rect { 10, 20, 100, 50 }));
}

TEST(View, autoresizingSharesTheChangeAmongFlexibleParts)
{
    using namespace AutoresizingMask;
    struct Case {
        unsigned mask;
        Rect expected;
    };
    // Superview 100 x 100 -> 200 x 150; child at (10, 10, 80, 80).
    const Case cases[] = {
        { None, { 10, 10, 80, 80 } },
        { FlexibleWidth | FlexibleHeight, { 10, 10, 180, 130 } },
        { FlexibleLeftMargin, { 110, 10, 80, 80 } },
        { FlexibleLeftMargin | FlexibleRightMargin | FlexibleTopMargin | FlexibleBottomMargin, { 60, 35, 80, 80 } },
        { FlexibleLeftMargin | FlexibleWidth, { 10 + 100 * 10 / 90.0, 10, 80 + 100 * 80 / 90.0, 80 } },
        { FlexibleBottomMargin, { 10, 10, 80, 80 } },
    };
    for (const auto& c : cases) {
        auto parent = View::make({ 0, 0, 100, 100 });
        auto child = View::make({ 10, 10, 80, 80 });
        child->setAutoresizingMask(c.mask);
        parent->addSubview(child);
        // The superview grows by 100 in width and 50 in height. FlexibleLeftMargin gives all 100
        // to x, making it 110. All four margins split the change evenly, so x = 10 + 50 and y = 10
        // + 25. Left margin with width shares the 100 in proportion to 10 and 80, their total
        // being 90. FlexibleBottomMargin alone puts the height change below the child, so the
        // frame is unchanged.
        parent->setFrame({ 0, 0, 200, 150 });
        const Rect frame = child->frame();
        EXPECT_NEAR(frame.x(), c.expected.x(), 1e-9) << c.mask;
        EXPECT_NEAR(frame.y(), c.expected.y(), 1e-9) << c.mask;
        EXPECT_NEAR(frame.width(), c.expected.width(), 1e-9) << c.mask;
        EXPECT_NEAR(frame.height(), c.expected.height(), 1e-9) << c.mask;
    }
}

TEST(View, hitTestingRespectsVisibilityInteractionOrderAndTransforms)
{
    auto window = std::make_shared<Window>(Rect { 0, 0, 200, 200 });
    auto below = View::make({ 0, 0, 100, 100 });
    auto above = View::make({ 50, 50, 100, 100 });
    window->addSubview(below);
    window->addSubview(above);
    // Where both views cover (75, 75), the subview added later is on top and wins.
    EXPECT_EQ(window->hitTest({ 75, 75 }), above);
    EXPECT_EQ(window->hitTest({ 25, 25 }), below);

    struct Case {
        const char* name;
        std::function<void()> change;
        std::function<void()> undo;
    };
    const Case cases[] = {
        { "hidden", [&] { above->setHidden(true); }, [&] { above->setHidden(false); } },
        { "transparent", [&] { above->setAlpha(0.005); }, [&] { above->setAlpha(1); } },
        { "no interaction", [&] { above->setUserInteractionEnabled(false); }, [&] { above->setUserInteractionEnabled(true); } },
    };
    for (const auto& c : cases) {
        c.change();
        EXPECT_EQ(window->hitTest({ 75, 75 }), below) << c.name;
        c.undo();
        EXPECT_EQ(window->hitTest({ 75, 75 }), above) << c.name;
    }

    // A view scaled about its centre is hit where it is drawn.
    above->setTransform(AffineTransform::scale(0.5, 0.5));
    EXPECT_EQ(window->hitTest({ 60, 60 }), below);
    EXPECT_EQ(window->hitTest({ 90, 90 }), above);
    // With nullptr the point is in window coordinates: the centre (100, 100) maps to (50, 50) in
    // above's bounds.
    EXPECT_EQ(above->convertPointFromView({ 100, 100 }, nullptr), (Point { 50, 50 }));
}

TEST(View, safeAreaInsetsAreWhatTheWindowEdgesCover)
{
    auto window = std::make_shared<Window>(Rect { 0, 0, 390, 844 });
    // The third inset is the bottom one: top 47, bottom 34.
    window->setWindowSafeAreaInsets({ 47, 0, 34, 0 });
    auto full = View::make(window->bounds());
    auto middle = View::make({ 0, 100, 390, 600 });
    auto bottom = View::make({ 0, 800, 390, 44 });
    for (auto& view : { full, middle, bottom })
        window->addSubview(view);
    EXPECT_EQ(full->safeAreaInsets(), (EdgeInsets { 47, 0, 34, 0 }));
    // middle spans 100 to 700, clear of both the top 47 and the bottom strip from 810 to 844, so
    // its insets are zero.
    EXPECT_EQ(middle->safeAreaInsets(), (EdgeInsets {}));
    // bottom spans 800 to 844 and so takes the whole 34-point bottom strip, but nothing at the
    // top.
    EXPECT_EQ(bottom->safeAreaInsets(), (EdgeInsets { 0, 0, 34, 0 }));
    // A view outside any window has zero insets.
    EXPECT_EQ(View::make()->safeAreaInsets(), (EdgeInsets {}));
}

TEST(View, animationsMoveOverTheLoopClockAndReportHowTheyEnded)
{
    vexo::test::MainLoop loop;
    auto window = std::make_shared<Window>(Rect { 0, 0, 200, 200 });
    auto view = View::make({ 0, 0, 100, 100 });
    window->addSubview(view);
    view->setAlpha(0);

    std::vector<bool> results;
    // The model value changes at once, while the presentation value moves with the clock; with a
    // linear curve it reaches 0.5 after 0.1 s of 0.2 s.
    View::animate(0.2, 0, AnimationOptions::CurveLinear, [&] { view->setAlpha(1); }, [&](bool finished) { results.push_back(finished); });
    EXPECT_EQ(view->alpha(), 1);
    EXPECT_NEAR(view->presentationAlpha(), 0, 1e-9);
    // Touches are refused while an animation without user interaction runs.
    EXPECT_NE(window->hitTest({ 50, 50 }), view);
    loop.runFor(0.1);
    EXPECT_NEAR(view->presentationAlpha(), 0.5, 1e-6);
    loop.runFor(0.2);
    EXPECT_EQ(results, std::vector<bool> { true });
    EXPECT_EQ(view->presentationAlpha(), 1);
    EXPECT_EQ(window->hitTest({ 50, 50 }), view);

    // Replaced half-way: the first reports false, the second starts where the first was.
    results.clear();
    View::animate(0.2, 0, AnimationOptions::CurveLinear | AnimationOptions::AllowUserInteraction, [&] { view->setAlpha(0.2); }, [&](bool finished) { results.push_back(finished); });
    EXPECT_EQ(window->hitTest({ 50, 50 }), view);
    loop.runFor(0.1);
    // The first animation has gone halfway from 1 to 0.2, which is 1 - 0.8 * 0.5 = 0.6, and
    // BeginFromCurrentState starts the second from there.
    View::animate(0.2, 0, AnimationOptions::CurveLinear | AnimationOptions::BeginFromCurrentState, [&] { view->setAlpha(1); }, [&](bool finished) { results.push_back(finished); });
    EXPECT_NEAR(view->presentationAlpha(), 0.6, 1e-6);
    loop.runFor(1);
    EXPECT_EQ(results, (std::vector<bool> { false, true }));

    // A view that goes away ends its animation early; the completion still runs once.
    results.clear();
    auto transient = View::make({ 0, 0, 10, 10 });
    View::animate(0.2, 0, 0, [&] { transient->setTransform(AffineTransform::scale(1.1, 1.1)); }, [&](bool finished) { results.push_back(finished); });
    // Dropping the last reference to the view ends its animation, reported as not finished.
    transient.reset();
    loop.runFor(1);
    EXPECT_EQ(results, std::vector<bool> { false });

    // Nothing animatable changed: the completion runs on a later turn with true.
    results.clear();
    // This shorter overload takes only a duration; since the block changes nothing, the completion
    // is deferred and reports true.
    View::animate(0.3, [] { }, [&](bool finished) { results.push_back(finished); });
    EXPECT_TRUE(results.empty());
    loop.runUntilIdle();
    EXPECT_EQ(results, std::vector<bool> { true });
}

TEST(View, tapsReachGestureRecognizersOfTheHitViewAndItsAncestors)
{
    auto window = std::make_shared<Window>(Rect { 0, 0, 200, 200 });
    auto outer = View::make({ 0, 0, 200, 200 });
    auto inner = View::make({ 50, 50, 50, 50 });
    window->addSubview(outer);
    outer->addSubview(inner);
    int outerTaps = 0, innerTaps = 0;
    outer->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { ++outerTaps; }));
    // inner is the hit view but has no recognizer yet, so the tap reaches outer's.
    window->sendTap({ 75, 75 });
    EXPECT_EQ(outerTaps, 1);
    inner->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { ++innerTaps; }));
    // Once inner has a recognizer, it takes the tap and outer's count stays at 1.
    window->sendTap({ 75, 75 });
    EXPECT_EQ(innerTaps, 1);
    EXPECT_EQ(outerTaps, 1);
    // A touch that wanders off is not a tap.
    window->sendTouch(Window::TouchPhase::Began, { 75, 75 });
    // (120, 75) is outside inner, which spans 50 to 100, so the touch ends somewhere else and is
    // not a tap.
    window->sendTouch(Window::TouchPhase::Moved, { 120, 75 });
    window->sendTouch(Window::TouchPhase::Ended, { 120, 75 });
    EXPECT_EQ(innerTaps, 1);
}

/*
 * Exercises PageViewController with a three-page data source that has no wrap-around, and a
 * delegate that logs every finished transition. PagerOnScreen builds the pager with page 0 and
 * makes the window visible. It then runs the loop so page 0 has appeared before each test begins.
 * The drag helper spaces its touches with loop time, so the pager can judge speed from them. The
 * tests cover pages set in code, moves that are cut short or whose pager goes away, swipes that
 * complete or are abandoned, horizontal scrolling, and vertical drags.
 */
#include "kit/ui/PageViewController.h"

#include "kit/ui/Window.h"
#include "tests/support/MainLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

using namespace kit;

namespace {

using Phase = Window::TouchPhase;
using Direction = PageViewController::NavigationDirection;

// A page that records its appearance calls, by the page's number.
class Page : public ViewController {
public:
    // The number is also the page's index in Pages::pages, which the data source relies on.
    explicit Page(int number)
        : number(number)
    {
    }
    void viewWillAppear(bool animated) override
    {
        // The base class is called before recording, so its own appearance bookkeeping still runs.
        ViewController::viewWillAppear(animated);
        calls.push_back("willAppear");
    }
    void viewDidAppear(bool animated) override
    {
        ViewController::viewDidAppear(animated);
        calls.push_back("didAppear");
    }
    void viewWillDisappear(bool animated) override
    {
        ViewController::viewWillDisappear(animated);
        calls.push_back("willDisappear");
    }
    void viewDidDisappear(bool animated) override
    {
        ViewController::viewDidDisappear(animated);
        calls.push_back("didDisappear");
    }

    int number { 0 };
    std::vector<std::string> calls;
};

// One delegate report: the finished and completed flags, plus the pages that were shown before the
// transition.
struct Finish {
    bool finished { false };
    std::vector<std::shared_ptr<ViewController>> previous;
    bool completed { false };
};

// Three pages in a row without wrap-around; every finished transition is recorded.
class Pages : public PageViewControllerDataSource, public PageViewControllerDelegate {
public:
    Pages()
    {
        for (int i = 0; i < 3; ++i)
            pages.push_back(std::make_shared<Page>(i));
    }
    // The static_cast assumes every page the pager asks about is a Page. That holds here because
    // the pager is only ever given pages from this list.
    std::shared_ptr<ViewController> pageViewControllerViewControllerBeforeViewController(PageViewController&, ViewController& page) override
    {
        const int number = static_cast<Page&>(page).number;
        // Page 0 has nothing before it, so nullptr stops a swipe towards earlier pages.
        return number > 0 ? pages[static_cast<size_t>(number - 1)] : nullptr;
    }
    std::shared_ptr<ViewController> pageViewControllerViewControllerAfterViewController(PageViewController&, ViewController& page) override
    {
        const int number = static_cast<Page&>(page).number;
        // Page 2 is the last page: 2 + 1 < 3 fails, so nullptr is returned.
        return number + 1 < static_cast<int>(pages.size()) ? pages[static_cast<size_t>(number + 1)] : nullptr;
    }
    void pageViewControllerDidFinishAnimating(PageViewController&, bool finished, const std::vector<std::shared_ptr<ViewController>>& previous, bool completed) override
    {
        finishes.push_back({ finished, previous, completed });
    }

    std::vector<std::shared_ptr<Page>> pages;
    std::vector<Finish> finishes;
};

// A page controller filling a visible 390-point-wide window, showing page 0.
struct PagerOnScreen {
    PagerOnScreen()
    {
        pager->setDataSource(pages);
        pager->setDelegate(pages);
        // Set without animation before the window is shown, so page 0 is current with no
        // transition to wait for.
        pager->setViewControllers({ pages->pages[0] }, Direction::Forward, false);
        window->makeKeyAndVisible();
        window->setRootViewController(pager);
        // One second of loop time lets page 0 finish appearing before the test starts.
        loop.runFor(1);
    }

    // A finger dragging from x = `from` to x = `to` across the middle over `seconds`.
    void drag(double from, double to, double seconds)
    {
        const double y = 400;
        // Ten Moved events evenly spaced, with loop time between them. For example, 340 to 60 over
        // 1 second moves 28 points every 0.1 second.
        const int steps = 10;
        window->sendTouch(Phase::Began, { from, y });
        for (int i = 1; i <= steps; ++i) {
            loop.runFor(seconds / steps);
            window->sendTouch(Phase::Moved, { from + (to - from) * i / steps, y });
        }
        window->sendTouch(Phase::Ended, { to, y });
        // One second after the finger lifts lets the settling animation finish.
        loop.runFor(1);
    }

    // at(0) throws if the pager shows no page.
    std::shared_ptr<Page> current() const { return std::static_pointer_cast<Page>(pager->viewControllers().at(0)); }

    // Declared first, so the loop is constructed before the window and controllers and destroyed
    // after them.
    vexo::test::MainLoop loop;
    std::shared_ptr<Window> window = std::make_shared<Window>();
    std::shared_ptr<Pages> pages = std::make_shared<Pages>();
    std::shared_ptr<PageViewController> pager = std::make_shared<PageViewController>();
};

}

TEST(PageViewController, pagesSetInCodeNeverReachTheDelegateAndTheCompletionAlwaysRuns)
{
    // The same checks run both without and with animation.
    for (const bool animated : { false, true }) {
        PagerOnScreen screen;
        auto& pages = screen.pages->pages;
        std::vector<bool> results;
        // Going forward from page 0 straight to page 2 skips page 1: any page can be set, not only
        // a neighbour.
        screen.pager->setViewControllers({ pages[2] }, Direction::Forward, animated, [&](bool finished) { results.push_back(finished); });
        // Never before the call returns.
        EXPECT_TRUE(results.empty()) << animated;
        // The completion is delivered on the loop, even when the change is not animated.
        screen.loop.runFor(1);
        EXPECT_EQ(results, std::vector<bool> { true }) << animated;
        EXPECT_EQ(screen.current(), pages[2]) << animated;
        EXPECT_TRUE(pages[2]->isAppeared()) << animated;
        EXPECT_FALSE(pages[0]->isAppeared()) << animated;
        // The page that left is out of the tree and no longer a child, but alive.
        EXPECT_FALSE(pages[0]->view()->superview()) << animated;
        EXPECT_FALSE(pages[0]->parentViewController()) << animated;
        // The same page again completes too.
        screen.pager->setViewControllers({ pages[2] }, Direction::Reverse, animated, [&](bool finished) { results.push_back(finished); });
        screen.loop.runFor(1);
        EXPECT_EQ(results, (std::vector<bool> { true, true })) << animated;
        // Neither change made in code was reported to the delegate.
        EXPECT_TRUE(screen.pages->finishes.empty()) << animated;
    }
}

TEST(PageViewController, aMoveCutShortOrDroppedCompletesUnfinished)
{
    PagerOnScreen screen;
    auto& pages = screen.pages->pages;
    std::vector<std::string> results;
    screen.pager->setViewControllers({ pages[1] }, Direction::Forward, true, [&](bool finished) { results.push_back(finished ? "1 finished" : "1 cut"); });
    // 0.1 second into the animated move to page 1, a second move interrupts it.
    screen.loop.runFor(0.1);
    screen.pager->setViewControllers({ pages[2] }, Direction::Forward, true, [&](bool finished) { results.push_back(finished ? "2 finished" : "2 cut"); });
    screen.loop.runFor(1);
    // The interrupted move's completion runs first, with false, and then the new move finishes.
    EXPECT_EQ(results, (std::vector<std::string> { "1 cut", "2 finished" }));
    EXPECT_EQ(screen.current(), pages[2]);
    EXPECT_TRUE(pages[2]->isAppeared());
    EXPECT_FALSE(pages[1]->isAppeared());
    EXPECT_FALSE(pages[1]->view()->superview());

    // The page controller goes away in the middle of a move.
    std::optional<bool> dropped;
    screen.pager->setViewControllers({ pages[0] }, Direction::Forward, true, [&](bool finished) { dropped = finished; });
    screen.loop.runFor(0.1);
    // The pager is taken out of the window and the test drops its reference mid-move. The pending
    // completion must still run, with false.
    screen.window->setRootViewController(nullptr);
    screen.pager = nullptr;
    screen.loop.runFor(1);
    EXPECT_EQ(dropped, false);
    EXPECT_TRUE(screen.pages->finishes.empty());
}

TEST(PageViewController, aCompletedSwipeMovesOnAndTellsTheDelegate)
{
    struct Case {
        const char* name;
        double from, to, seconds;
    };
    // Past half way slowly, or a short quick flick.
    for (const auto& c : { Case { "far", 340, 60, 1.0 }, Case { "flick", 250, 150, 0.1 } }) {
        PagerOnScreen screen;
        auto& pages = screen.pages->pages;
        // Clears page 0's calls from the initial setup, so only the swipe's calls are compared.
        pages[0]->calls.clear();
        screen.drag(c.from, c.to, c.seconds);
        EXPECT_EQ(screen.current(), pages[1]) << c.name;
        ASSERT_EQ(screen.pages->finishes.size(), 1u) << c.name;
        const auto& finish = screen.pages->finishes[0];
        EXPECT_TRUE(finish.completed) << c.name;
        // The delegate is told which page was left.
        EXPECT_EQ(finish.previous, (std::vector<std::shared_ptr<ViewController>> { pages[0] })) << c.name;
        EXPECT_EQ(pages[0]->calls, (std::vector<std::string> { "willDisappear", "didDisappear" })) << c.name;
        EXPECT_EQ(pages[1]->calls, (std::vector<std::string> { "willAppear", "didAppear" })) << c.name;
        // The new page ends at x 0, fully in view.
        EXPECT_EQ(pages[1]->view()->frame().x(), 0) << c.name;
        EXPECT_FALSE(pages[0]->view()->superview()) << c.name;
    }
}

TEST(PageViewController, anAbandonedSwipeChangesNothing)
{
    struct Case {
        const char* name;
        double from, to, seconds;
    };
    // Less than half way and slow; past the last page; back across the start point.
    for (const auto& c : { Case { "short", 250, 150, 1.0 }, Case { "no page before", 60, 340, 1.0 } }) {
        PagerOnScreen screen;
        auto& pages = screen.pages->pages;
        pages[0]->calls.clear();
        screen.drag(c.from, c.to, c.seconds);
        EXPECT_EQ(screen.current(), pages[0]) << c.name;
        EXPECT_TRUE(pages[0]->isAppeared()) << c.name;
        EXPECT_FALSE(pages[1]->isAppeared()) << c.name;
        // A neighbour loaded during the drag is no longer a child afterwards.
        EXPECT_FALSE(pages[1]->parentViewController()) << c.name;
        EXPECT_EQ(pages[0]->view()->frame().x(), 0) << c.name;
        // The delegate may or may not hear about an abandoned swipe, but any report it gets must
        // say the swipe was not completed.
        for (const auto& finish : screen.pages->finishes)
            EXPECT_FALSE(finish.completed) << c.name;
    }
}

TEST(PageViewController, horizontalScrollingSwipesOnceItPauses)
{
    PagerOnScreen screen;
    auto& pages = screen.pages->pages;
    // A vertical scroll is not the pager's.
    EXPECT_FALSE(screen.window->sendScroll({ 200, 400 }, { 0, 40 }));
    // Eight mostly horizontal deltas of 30 points each, 0.02 second apart, make 240 points in all.
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(screen.window->sendScroll({ 200, 400 }, { 30, 2 }));
        screen.loop.runFor(0.02);
    }
    // Still under the finger.
    EXPECT_EQ(screen.current(), pages[0]);
    // With no more scroll events, the pager stays mid-transition until it treats the pause as the
    // end of the gesture.
    EXPECT_TRUE(screen.pager->isTransitioning());
    // Letting the loop run with no further scrolls gives the pause that settles the pager on page
    // 1.
    screen.loop.runFor(1);
    EXPECT_EQ(screen.current(), pages[1]);
    ASSERT_EQ(screen.pages->finishes.size(), 1u);
    EXPECT_TRUE(screen.pages->finishes[0].completed);
}

TEST(PageViewController, aVerticalDragMovesNoPage)
{
    PagerOnScreen screen;
    // The finger moves 10 points sideways and 300 points down over 0.5 second, a clearly vertical
    // drag.
    const double x = 200;
    screen.window->sendTouch(Phase::Began, { x, 300 });
    for (int i = 1; i <= 10; ++i) {
        screen.loop.runFor(0.05);
        screen.window->sendTouch(Phase::Moved, { x + i, 300.0 + i * 30 });
    }
    screen.window->sendTouch(Phase::Ended, { x + 10, 600 });
    screen.loop.runFor(1);
    EXPECT_EQ(screen.current(), screen.pages->pages[0]);
    EXPECT_FALSE(screen.pages->pages[1]->parentViewController());
    // No transition started, so there is no delegate report.
    EXPECT_TRUE(screen.pages->finishes.empty());
}

#include "kit/foundation/UserDefaults.h"
#include "kit/graphics/Image.h"
#include "kit/ui/NavigationController.h"
#include "kit/ui/PageViewController.h"
#include "kit/ui/SegmentedControl.h"
#include "kit/ui/TextField.h"
#include "kit/ui/ViewController.h"
#include "kit/ui/Window.h"
#include "kit/web/WebView.h"
#include "screens/results/ResultsViewController.h"
#include "services/Image.h"
#include "tests/gtk/GtkTestApp.h"
#include "tests/support/ScriptedResponder.h"
#include "tests/support/TestJPEG.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

using vexo::test::GtkTestApp;
using vexo::test::ScriptedResponder;

namespace {

kit::Point pointIn(const kit::View& view, double x, double y)
{
    const kit::Rect bounds = view.bounds();
    return view.convertPointToView({ bounds.x() + bounds.width() * x, bounds.y() + bounds.height() * y }, nullptr);
}

std::shared_ptr<kit::ViewController> currentPage(const kit::PageViewController& pager)
{
    const auto pages = pager.viewControllers();
    return pages.empty() ? nullptr : pages.front();
}

// Pages in a row, without wrapping round.
class PageRow final : public kit::PageViewControllerDataSource {
public:
    std::shared_ptr<kit::ViewController> pageViewControllerViewControllerBeforeViewController(kit::PageViewController&, kit::ViewController& page) override { return neighbour(page, -1); }
    std::shared_ptr<kit::ViewController> pageViewControllerViewControllerAfterViewController(kit::PageViewController&, kit::ViewController& page) override { return neighbour(page, 1); }

    std::vector<std::shared_ptr<kit::ViewController>> pages;

private:
    std::shared_ptr<kit::ViewController> neighbour(kit::ViewController& page, int step) const
    {
        for (size_t i = 0; i < pages.size(); ++i) {
            const auto next = static_cast<ptrdiff_t>(i) + step;
            if (pages[i].get() == &page && next >= 0 && next < static_cast<ptrdiff_t>(pages.size()))
                return pages[static_cast<size_t>(next)];
        }
        return nullptr;
    }
};

}

// The results screen in the window: the engine segments show their logos and name themselves
// as buttons, a click on a segment shows its page, and a drag across the pager moves to the
// neighbouring page and selects its segment. Whatever the pages hold, the pager takes the drag.
TEST(GtkResultsPager, segmentsAndDragsMoveThePagesInTheWindow)
{
    auto& app = GtkTestApp::shared();
    app.launch();
    auto navigation = std::dynamic_pointer_cast<kit::NavigationController>(app.window()->rootViewController());
    ASSERT_TRUE(navigation);
    const auto jpeg = vexo::test::TestJPEG::make(64, 48);
    vexo::Image::shared().setImageOriginal(kit::Image::fromData(std::vector<uint8_t>(jpeg.begin(), jpeg.end())));
    vexo::Image::shared().setImageUrl("https://images.example/u/window.jpg");
    kit::UserDefaults::standard().setInteger(0, "default_engine");
    navigation->viewControllers().front()->performSegue("goToResults", nullptr);
    std::shared_ptr<vexo::ResultsViewController> results;
    ASSERT_TRUE(GtkTestApp::iterateUntil([&] {
        results = std::dynamic_pointer_cast<vexo::ResultsViewController>(navigation->presentedViewController());
        return results && results->isAppeared();
    }));
    app.settle();
    auto segments = results->segmentsForEngineSelection;
    ASSERT_TRUE(segments);
    // The window has no status bar: the segments sit at its top, with no empty band above.
    EXPECT_EQ(segments->convertRectToView(segments->bounds(), nullptr).minY(), 6);
    const auto& pages = results->resultViewControllers();
    ASSERT_EQ(pages.size(), 4u);
    auto pager = results->pageViewController;
    ASSERT_EQ(currentPage(*pager), pages[0]);

    // Each segment draws its engine's wordmark from the asset catalogue: dark ink on the light
    // control, in every segment.
    const auto picture = app.screenshot();
    const int scale = app.scale();
    for (int index = 0; index < segments->numberOfSegments(); ++index) {
        ASSERT_TRUE(segments->imageForSegmentAtIndex(index)) << index;
        const auto segment = segments->viewForSegmentAtIndex(index);
        const kit::Point from = pointIn(*segment, 0.1, 0.2);
        const kit::Point to = pointIn(*segment, 0.9, 0.8);
        int ink = 0;
        for (int y = static_cast<int>(from.y * scale); y < static_cast<int>(to.y * scale); ++y) {
            for (int x = static_cast<int>(from.x * scale); x < static_cast<int>(to.x * scale); ++x) {
                const auto* pixel = &picture.rgba[(static_cast<size_t>(y) * picture.width + x) * 4];
                ink += (pixel[0] + pixel[1] + pixel[2]) / 3 < 170;
            }
        }
        EXPECT_GT(ink, 20 * scale * scale) << "segment " << index;
    }

    // Assistive technologies see one button per engine, named after it.
    std::optional<std::string> tree;
    GtkTestApp::iterateUntil([&] {
        tree = GtkTestApp::runProgram({ "/usr/bin/python3", VEXO_ACCESSIBLE_TREE_SCRIPT, std::to_string(getpid()) });
        return tree && tree->find("push button\tLenso") != std::string::npos;
    }, 30);
    ASSERT_TRUE(tree.has_value());
    for (const char* line : { "push button\tGoogle", "push button\tBing", "push button\tYandex", "push button\tLenso" })
        EXPECT_NE(tree->find(line), std::string::npos) << line << " is not in\n" << *tree;

    auto showsPage = [&](size_t index) {
        return GtkTestApp::iterateUntil([&] {
            return currentPage(*pager) == pages[index] && segments->selectedSegmentIndex() == static_cast<int>(index) && !pager->isTransitioning();
        });
    };
    ASSERT_TRUE(app.click(pointIn(*segments->viewForSegmentAtIndex(2), 0.5, 0.5)));
    EXPECT_TRUE(showsPage(2)) << segments->selectedSegmentIndex();
    app.settle();

    // Pulled to the left, the next page comes in; to the right, the previous one.
    struct Drag {
        double fromX;
        double toX;
        size_t page;
    };
    for (const auto& drag : { Drag { 0.85, 0.15, 3 }, Drag { 0.15, 0.85, 2 } }) {
        ASSERT_TRUE(app.drag(pointIn(*pager->view(), drag.fromX, 0.5), pointIn(*pager->view(), drag.toX, 0.5)));
        EXPECT_TRUE(showsPage(drag.page)) << "to page " << drag.page << ", on " << segments->selectedSegmentIndex();
        app.settle();
    }

    bool dismissed = false;
    navigation->dismissViewControllerAnimated(true, [&] { dismissed = true; });
    EXPECT_TRUE(GtkTestApp::iterateUntil([&] { return dismissed; }));
    kit::UserDefaults::standard().removeObjectForKey("default_engine");
    app.settle();
}

// Over a page's native web view, which takes pointer input first, the pager still takes
// horizontal drags and horizontal scrolling; vertical movement and clicks stay with the page.
TEST(GtkWebViewPager, swipesOverANativeWebViewMoveThePagesAndLeaveTheRestToThePage)
{
    auto& app = GtkTestApp::shared();
    app.launch();
    ScriptedResponder server;
    // The title tells what the page saw: a click, or scrolling down or sideways.
    server.reply("/page", { 200, "text/html",
        "<html><head><title>page</title><script>addEventListener('scroll', () => { document.title = scrollX > 0 ? 'sideways' : 'down'; });</script></head>"
        "<body onclick=\"document.title='clicked'\" style=\"margin:0; width:5000px; height:5000px\">A page that scrolls both ways</body></html>", {} });

    auto row = std::make_shared<PageRow>();
    std::vector<std::shared_ptr<kit::WebView>> webViews;
    for (int i = 0; i < 3; ++i) {
        auto page = std::make_shared<kit::ViewController>();
        auto webView = kit::WebView::make(page->view()->bounds(), {});
        webView->setAutoresizingMask(kit::AutoresizingMask::FlexibleWidth | kit::AutoresizingMask::FlexibleHeight);
        page->view()->addSubview(webView);
        webView->loadRequest(kit::URLRequest(*kit::URL::fromString(server.baseURL() + "/page")));
        webViews.push_back(webView);
        row->pages.push_back(page);
    }
    // A text entry over the second page's web view: a sideways drag there selects text.
    auto field = std::make_shared<kit::TextField>(kit::Rect { 20, 20, 300, 44 });
    field->setText("a line of text to select");
    row->pages[1]->view()->addSubview(field);
    auto pager = std::make_shared<kit::PageViewController>();
    pager->setDataSource(row);
    auto host = app.window()->rootViewController()->view();
    pager->view()->setFrame(host->bounds());
    host->addSubview(pager->view());
    pager->setViewControllers({ row->pages[0] }, kit::PageViewController::NavigationDirection::Forward, false);
    ASSERT_TRUE(GtkTestApp::iterateUntil([&] {
        return std::all_of(webViews.begin(), webViews.end(), [](const auto& webView) { return webView->title() == "page"; });
    }, 30));
    app.settle();

    auto onPage = [&](size_t index) {
        return GtkTestApp::iterateUntil([&] { return currentPage(*pager) == row->pages[index] && !pager->isTransitioning(); }) && (app.settle(), true);
    };
    auto at = [&](double x, double y) { return pointIn(*pager->view(), x, y); };
    // A vertical drag is the page's (a selection with the mouse, scrolling by touch).
    ASSERT_TRUE(app.drag(at(0.5, 0.8), at(0.45, 0.2)));
    GtkTestApp::iterateFor(0.3);
    EXPECT_TRUE(onPage(0));
    // Horizontal wheel steps (a touchpad's sideways swipe) move to the next page although the
    // page could scroll sideways itself; vertical ones scroll the page.
    ASSERT_TRUE(app.scrollWheel(at(0.5, 0.5), 7, 8));
    EXPECT_TRUE(onPage(1));
    EXPECT_NE(webViews[0]->title(), "sideways");
    ASSERT_TRUE(app.scrollWheel(at(0.5, 0.5), 5, 4));
    EXPECT_TRUE(GtkTestApp::iterateUntil([&] { return webViews[1]->title() == "down"; })) << webViews[1]->title();
    EXPECT_TRUE(onPage(1));
    // A horizontal drag over the web view is the pager's: the page does not see it as a click.
    ASSERT_TRUE(app.drag(at(0.15, 0.5), at(0.85, 0.52)));
    EXPECT_TRUE(onPage(0));
    EXPECT_EQ(webViews[1]->title(), "down");
    ASSERT_TRUE(app.scrollWheel(at(0.5, 0.5), 7, 8));
    EXPECT_TRUE(onPage(1));
    // A click still reaches the page under the pointer.
    ASSERT_TRUE(app.click(at(0.5, 0.5)));
    EXPECT_TRUE(GtkTestApp::iterateUntil([&] { return webViews[1]->title() == "clicked"; })) << webViews[1]->title();
    // A sideways drag over the text entry is the entry's.
    ASSERT_TRUE(app.drag(pointIn(*field, 0.9, 0.5), pointIn(*field, 0.05, 0.5)));
    GtkTestApp::iterateFor(0.3);
    EXPECT_TRUE(onPage(1));

    pager->view()->removeFromSuperview();
    app.settle();
}

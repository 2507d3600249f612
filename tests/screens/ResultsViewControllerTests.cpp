/*
 * Tests the results pager that opens after an upload. ResultsApp launches the main screen app and
 * stores a test JPEG in the shared Image record. Its open() sets the image URL, performs the
 * "goToResults" segue, waits a second and returns the presented ResultsViewController. Tests then
 * use UserDefaults, the shared Image record, the history folder and the backend's haptic and
 * review counters to check pages, layout, the starting engine, review requests, swipes, taps,
 * history saving and dismissal.
 */
#include "screens/results/ResultsViewController.h"

#include "kit/foundation/FileManager.h"
#include "kit/foundation/UserDefaults.h"
#include "kit/graphics/Image.h"
#include "kit/headless/ScriptRunner.h"
#include "kit/ui/ImpactFeedbackStyle.h"
#include "kit/ui/Scene.h"
#include "kit/ui/SegmentedControl.h"
#include "screens/result/ResultViewController.h"
#include "services/Image.h"
#include "services/SearchHistory.h"
#include "tests/screens/MainScreenApp.h"
#include "tests/support/TestJPEG.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace vexo;

namespace {

constexpr const char* imageAddress = "https://images.example/u/3f2a.jpg";

// The error_code overload makes a missing history folder give an empty list instead of throwing.
std::vector<std::string> historyFiles()
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(SearchHistory::folderPath(), error))
        names.push_back(entry.path().filename().string());
    return names;
}

// Counts reload requests so a test can check that dismissal asks the history screen to reload.
class HistoryReloads : public UpdateSearchHistory {
public:
    void updateSearchHistory() override { ++count; }
    int count { 0 };
};

// The app on its main screen, with a picture in the current-search record, ready to open the
// results as a successful upload does.
struct ResultsApp {
    ResultsApp()
    {
        app.launch();
        vexo::Image::shared().setImageOriginal(test::TestJPEG::image(64, 48));
    }

    // Passing std::nullopt gives a record without an image address; the one-second run lets the
    // presentation finish before presented() is read.
    std::shared_ptr<ResultsViewController> open(std::optional<std::string> imageUrl = imageAddress)
    {
        vexo::Image::shared().setImageUrl(std::move(imageUrl));
        app.mainScreen()->performSegue("goToResults", nullptr);
        app.app.loop.runFor(1);
        return std::dynamic_pointer_cast<ResultsViewController>(app.presented());
    }

    // The pager's first view controller is the page on screen; null when the pager holds none.
    std::shared_ptr<ResultViewController> currentPage(ResultsViewController& results) const
    {
        auto pages = results.pageViewController->viewControllers();
        return pages.empty() ? nullptr : std::dynamic_pointer_cast<ResultViewController>(pages.front());
    }

    size_t mediumTaps() const { return app.app.backend->hapticCount(kit::ImpactFeedbackStyle::Medium); }

    // Runs script lines against the window, as `vexo --headless --script` does.
    int run(const std::string& script)
    {
        std::ostringstream output;
        // Errors go to the member stream so a failing test can print them after a script line
        // fails.
        kit::ScriptRunner runner(output, errors);
        return runner.run(script);
    }

    test::MainScreenApp app;
    std::ostringstream errors;
};

}

// Pages follow the engine order shown, and each carries the record's URL, a tag of its index plus
// one, and weak delegates to the results screen and the main screen.
TEST(ResultsViewController, buildsOnePagePerEngineFromTheRecord)
{
    ResultsApp screen;
    auto results = screen.open();
    ASSERT_TRUE(results);
    const auto& pages = results->resultViewControllers();
    ASSERT_EQ(pages.size(), 4u);
    const char* engines[] = { "Google", "Bing", "Yandex", "Lenso" };
    for (size_t i = 0; i < pages.size(); ++i) {
        auto page = std::dynamic_pointer_cast<ResultViewController>(pages[i]);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->engine, engines[i]);
        EXPECT_EQ(page->imageUrl, imageAddress);
        EXPECT_EQ(page->view()->tag(), static_cast<int>(i) + 1);
        EXPECT_EQ(page->delegateToDismissResults.lock(), results);
        EXPECT_EQ(page->delegateForInterstitial.lock(), screen.app.mainScreen());
    }
    // A later upload does not reach an open results screen.
    vexo::Image::shared().setImageUrl("https://images.example/u/other.jpg");
    // Equal addresses show that the list is the same object and was not rebuilt after the record
    // changed.
    EXPECT_EQ(&results->resultViewControllers(), &pages);
    EXPECT_EQ(std::dynamic_pointer_cast<ResultViewController>(results->resultViewControllers()[0])->imageUrl, imageAddress);
    EXPECT_EQ(results->segmentsForEngineSelection->numberOfSegments(), 4);

    // The pager sits a point under the segments and reaches the screen's edges.
    results->view()->layoutIfNeeded();
    const auto pagerFrame = results->pageViewController->view()->frame();
    const auto bounds = results->view()->bounds();
    EXPECT_EQ(results->pageViewController->view()->superview(), results->view());
    // The pager's top is one point below the segments' bottom edge.
    EXPECT_EQ(pagerFrame.y(), results->segmentsForEngineSelection->frame().maxY() + 1);
    EXPECT_EQ(pagerFrame.maxY(), bounds.maxY());
    EXPECT_EQ(pagerFrame.x(), bounds.x());
    EXPECT_EQ(pagerFrame.maxX(), bounds.maxX());
}

TEST(ResultsViewController, theSegmentsSitJustBelowTheSafeAreasTop)
{
    // A desktop window has no status bar: no empty band above the segments. A window with one
    // keeps them below it, and the pager under them follows.
    struct Case {
        kit::EdgeInsets insets;
        double top;
    };
    // Without insets the segments sit at y 6; with a 47-point top inset they sit at 53, which is
    // 47 plus 6, so the gap above them is the same in both cases.
    for (const auto& c : { Case { {}, 6 }, Case { { 47, 0, 34, 0 }, 53 } }) {
        ResultsApp screen;
        screen.app.window()->setWindowSafeAreaInsets(c.insets);
        auto results = screen.open();
        ASSERT_TRUE(results);
        results->view()->layoutIfNeeded();
        const auto segments = results->segmentsForEngineSelection->frame();
        EXPECT_EQ(segments.y(), c.top);
        EXPECT_EQ(results->pageViewController->view()->frame().y(), segments.maxY() + 1);
    }
}

TEST(ResultsViewController, opensOnTheStoredEngineClampedToTheSegments)
{
    struct Case {
        std::optional<int> defaultEngine;
        int page;
    };
    // A stored 2 opens page 2; 7, -1 and 4 lie outside 0 to 3 (4 is just past the last index) and
    // open page 0, as does a missing key. value_or(99) only labels the failure output.
    for (const auto& c : { Case { 2, 2 }, Case { 7, 0 }, Case { -1, 0 }, Case { 4, 0 }, Case { std::nullopt, 0 } }) {
        ResultsApp screen;
        if (c.defaultEngine)
            kit::UserDefaults::standard().setInteger(*c.defaultEngine, "default_engine");
        auto results = screen.open();
        ASSERT_TRUE(results);
        auto page = screen.currentPage(*results);
        ASSERT_TRUE(page);
        EXPECT_EQ(page, results->resultViewControllers()[static_cast<size_t>(c.page)]) << c.defaultEngine.value_or(99);
        EXPECT_TRUE(page->isAppeared());
        EXPECT_EQ(results->segmentsForEngineSelection->selectedSegmentIndex(), c.page);
        // Opening the results gives exactly one medium haptic tap.
        EXPECT_EQ(screen.mediumTaps(), 1u);
        EXPECT_TRUE(screen.app.automation.find(kit::Automation::Query::identifier("results.segments")));
    }
}

TEST(ResultsViewController, asksForAReviewFromTheFourthCountedSearchInAWindowSceneOnly)
{
    struct Case {
        int searches;
        bool askedBefore;
        bool sceneActive;
        size_t reviews;
        bool askedAfter;
    };
    // A stored count of 3 gives no request, while 4 gives one and sets the flag. A count of 4 with
    // the scene in the background gives none. A count of 9 with the flag already set gives none
    // and keeps the flag. In every case the count goes up by one.
    const Case cases[] = {
        { 3, false, true, 0, false },
        { 4, false, true, 1, true },
        { 4, false, false, 0, false },
        { 9, true, true, 0, true },
    };
    for (const auto& c : cases) {
        ResultsApp screen;
        auto& defaults = kit::UserDefaults::standard();
        defaults.setInteger(c.searches, "number_of_searches");
        defaults.setBool(c.askedBefore, "asked_for_review");
        if (!c.sceneActive)
            kit::Application::shared().connectedScenes().front()->setActivationState(kit::Scene::ActivationState::Background);
        ASSERT_TRUE(screen.open());
        const auto trace = std::to_string(c.searches) + (c.sceneActive ? " active" : " background");
        EXPECT_EQ(screen.app.app.backend->storeReviewRequestCount(), c.reviews) << trace;
        EXPECT_EQ(defaults.boolForKey("asked_for_review"), c.askedAfter) << trace;
        EXPECT_EQ(defaults.integerForKey("number_of_searches"), c.searches + 1) << trace;
    }
}

TEST(ResultsViewController, swipesWrapAroundAndMoveTheSegment)
{
    ResultsApp screen;
    // Index 3 is the last page, so the first swipe left must wrap to page 0.
    kit::UserDefaults::standard().setInteger(3, "default_engine");
    auto results = screen.open();
    ASSERT_TRUE(results);
    const auto& pages = results->resultViewControllers();
    struct Step {
        const char* line;
        size_t page;
        size_t taps;
        // The pages that have sent their search request, by index.
        std::vector<bool> loaded;
    };
    // From the last page forward to the first, back to the last; an abandoned swipe changes
    // nothing, gives no tap and loads nothing.
    const Step steps[] = {
        { "swipe left", 0, 2, { true, false, false, true } },
        { "swipe right", 3, 3, { true, false, false, true } },
        { "swipe right abandon", 3, 3, { true, false, false, true } },
        { "swipe right", 2, 4, { true, false, true, true } },
        { "swipe left abandon", 2, 4, { true, false, true, true } },
    };
    // The expectations are cumulative: each step's taps and loaded pages include those of the
    // steps before it.
    for (const auto& step : steps) {
        ASSERT_EQ(screen.run(step.line), 0) << step.line << ": " << screen.errors.str();
        for (size_t i = 0; i < pages.size(); ++i)
            EXPECT_EQ(!std::static_pointer_cast<ResultViewController>(pages[i])->isFirstLoad, step.loaded[i]) << step.line << " page " << i;
        EXPECT_EQ(screen.currentPage(*results), pages[step.page]) << step.line;
        EXPECT_TRUE(pages[step.page]->isAppeared()) << step.line;
        EXPECT_EQ(results->segmentsForEngineSelection->selectedSegmentIndex(), static_cast<int>(step.page)) << step.line;
        EXPECT_EQ(screen.mediumTaps(), step.taps) << step.line;
        // No step, abandoned or not, may leave the pager in the middle of a transition.
        EXPECT_FALSE(results->pageViewController->isTransitioning()) << step.line;
    }
    // After the last step only page 2 counts as appeared; every page swiped away has disappeared.
    for (size_t i = 0; i < pages.size(); ++i)
        EXPECT_EQ(pages[i]->isAppeared(), i == 2) << i;
}

TEST(ResultsViewController, aSegmentTapShowsItsPageMovingForward)
{
    ResultsApp screen;
    // Index 2 starts on Yandex, so a tap on Google targets an earlier page.
    kit::UserDefaults::standard().setInteger(2, "default_engine");
    auto results = screen.open();
    ASSERT_TRUE(results);
    const auto& pages = results->resultViewControllers();
    // Google lies before Yandex, yet comes in from the right.
    ASSERT_TRUE(screen.app.automation.tap(kit::Automation::Query::label("Google")));
    screen.app.app.loop.runFor(0.1);
    // Partway through the animation the incoming page's presentation centre is still right of its
    // final centre, so it slides in from the right.
    EXPECT_GT(pages[0]->view()->presentationCenter().x, pages[0]->view()->center().x);
    screen.app.app.loop.runFor(1);
    EXPECT_EQ(screen.currentPage(*results), pages[0]);
    EXPECT_EQ(pages[0]->view()->frame().x(), 0);
    EXPECT_EQ(results->segmentsForEngineSelection->selectedSegmentIndex(), 0);
    // Two taps: one from opening, one from the segment change.
    EXPECT_EQ(screen.mediumTaps(), 2u);
    // The script command reads the same segment through its identifier, which gives the same
    // answer as the direct check.
    EXPECT_EQ(screen.run("expect-segment id=results.segments 0"), 0) << screen.errors.str();
}

TEST(ResultsViewController, withoutAnImageAddressShowsNoPageButStillCountsAndSaves)
{
    ResultsApp screen;
    // Without an address there are no pages, but the search is still counted and the picture still
    // goes to the history.
    auto results = screen.open(std::nullopt);
    ASSERT_TRUE(results);
    EXPECT_TRUE(results->resultViewControllers().empty());
    EXPECT_TRUE(results->pageViewController->viewControllers().empty());
    EXPECT_EQ(kit::UserDefaults::standard().integerForKey("number_of_searches"), 1);
    EXPECT_EQ(historyFiles().size(), 1u);
    // Taps and swipes show nothing; a tap still gives its haptic tap.
    ASSERT_TRUE(screen.app.automation.tap(kit::Automation::Query::label("Bing")));
    screen.app.app.loop.runFor(1);
    EXPECT_EQ(screen.mediumTaps(), 2u);
    ASSERT_EQ(screen.run("swipe left"), 0) << screen.errors.str();
    // The swipe adds no haptic tap, unlike the segment tap before it, which raised the count from
    // 1 to 2.
    EXPECT_EQ(screen.mediumTaps(), 2u);
    EXPECT_TRUE(results->pageViewController->viewControllers().empty());
}

TEST(ResultsViewController, theHistoryKeepsOneFileForTheUploadMovedNotRewritten)
{
    ResultsApp screen;
    auto results = screen.open();
    ASSERT_TRUE(results);
    auto files = historyFiles();
    ASSERT_EQ(files.size(), 1u);
    const auto first = files[0];
    EXPECT_EQ(vexo::Image::shared().savedFileName(), first);
    struct stat before { };
    ASSERT_EQ(::stat((SearchHistory::folderPath() + first).c_str(), &before), 0);

    results->dismissResultsViewController();
    // Two seconds lets the dismissal finish before presented() is checked.
    screen.app.app.loop.runFor(2);
    ASSERT_FALSE(screen.app.presented());
    // The same upload searched again, a little later.
    screen.app.app.loop.runFor(5);
    ASSERT_TRUE(screen.open());
    files = historyFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(vexo::Image::shared().savedFileName(), files[0]);
    struct stat after { };
    ASSERT_EQ(::stat((SearchHistory::folderPath() + files[0]).c_str(), &after), 0);
    // The same inode under the current name shows that the file was renamed, not written again.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(kit::UserDefaults::standard().integerForKey("number_of_searches"), 2);
}

TEST(ResultsViewController, savesNothingWithTheHistoryOffOrNoPicture)
{
    // With the history off, the picture is kept but nothing is saved. With it on, the picture is
    // removed and nothing is saved. In both cases the search is still counted once.
    for (const bool historyOn : { false, true }) {
        ResultsApp screen;
        kit::UserDefaults::standard().setBool(historyOn, "is_history_enabled");
        if (historyOn)
            vexo::Image::shared().setImageOriginal(nullptr);
        ASSERT_TRUE(screen.open());
        EXPECT_TRUE(historyFiles().empty()) << historyOn;
        EXPECT_FALSE(vexo::Image::shared().savedFileName()) << historyOn;
        EXPECT_EQ(kit::UserDefaults::standard().integerForKey("number_of_searches"), 1) << historyOn;
    }
}

TEST(ResultsViewController, goingAwayReloadsTheHistoryWhenOneIsWaiting)
{
    ResultsApp screen;
    auto results = screen.open();
    ASSERT_TRUE(results);
    auto history = std::make_shared<HistoryReloads>();
    results->delegateSearchHistory = history;
    std::weak_ptr<ResultsViewController> weakResults = results;
    std::weak_ptr<kit::ViewController> weakPage = results->resultViewControllers()[0];
    auto page = std::dynamic_pointer_cast<ResultViewController>(results->resultViewControllers()[0]);
    // Dropping the test's strong references leaves the app as the only owner, so the weak pointers
    // below can expire.
    results = nullptr;
    // A page asks its pager to go.
    page->delegateToDismissResults.lock()->dismissResultsViewController();
    page = nullptr;
    screen.app.app.loop.runFor(2);
    EXPECT_FALSE(screen.app.presented());
    EXPECT_EQ(history->count, 1);
    // Nothing keeps the dismissed screen or its pages alive.
    EXPECT_TRUE(weakResults.expired());
    EXPECT_TRUE(weakPage.expired());
}

TEST(ResultsViewController, aPageInThePagerLeavesForTheMainScreen)
{
    ResultsApp screen;
    auto results = screen.open();
    ASSERT_TRUE(results);
    // The page sits inside the pager, yet finds the window's root and empties the record.
    ASSERT_TRUE(screen.app.automation.tap(kit::Automation::Query::identifier("resultClose")));
    screen.app.app.loop.runFor(2);
    EXPECT_FALSE(screen.app.presented());
    EXPECT_FALSE(vexo::Image::shared().imageUrl());
    EXPECT_FALSE(vexo::Image::shared().ImageOriginal());
}

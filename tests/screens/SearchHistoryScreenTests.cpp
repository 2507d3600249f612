/*
 * Tests the search history screen against a real history folder. HistoryApp fixes the time zone
 * and locale before launch so dates format the same on every machine. It writes test JPEGs into
 * the folder before open() launches the app and taps the history button. Its helpers read cells,
 * date labels, loaded pictures, the erase button and the empty notice. Tests cover list order and
 * dates, the free functions that parse names, remove entries and read pictures, deletion by swipe
 * and by erase, searches that fail or go on, and reference snapshots.
 */
#include "kit/foundation/Date.h"
#include "kit/foundation/FileManager.h"
#include "kit/foundation/UserDefaults.h"
#include "kit/graphics/Image.h"
#include "kit/headless/HeadlessRenderer.h"
#include "kit/ui/AlertController.h"
#include "kit/ui/BarButtonItem.h"
#include "kit/ui/Button.h"
#include "kit/ui/Control.h"
#include "kit/ui/ImageView.h"
#include "kit/ui/Label.h"
#include "kit/ui/TableView.h"
#include "kit/ui/TableViewCell.h"
#include "screens/history/SearchHistoryViewController.h"
#include "screens/preview/ImagePreviewViewController.h"
#include "screens/results/ResultsViewController.h"
#include "services/Image.h"
#include "services/SearchHistory.h"
#include "tests/screens/MainScreenApp.h"
#include "tests/support/BackendProcess.h"
#include "tests/support/Snapshot.h"
#include "tests/support/TestJPEG.h"
#include "ui/CustomCellForSearchHistory.h"
#include "ui/Extensions.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace vexo;
using Query = kit::Automation::Query;

namespace {

// The toast text that both failing searches must show.
constexpr const char* failureToast = "There was an error processing this image. Please try again later.";

// The app on a temporary home, in UTC with an American English locale, with entries written
// into the history folder before the history screen opens.
struct HistoryApp : test::MainScreenApp {
    HistoryApp()
    {
        // Set in the constructor, before any launch, so the app formats dates in UTC with this
        // locale.
        environment.set("TZ", "UTC");
        environment.set("LC_ALL", "en_US.UTF-8");
    }

    std::string folder() const { return SearchHistory::folderPath(); }
    // The folder is created first because it may not exist yet; the seed lets entries hold
    // different pictures.
    void addEntry(const std::string& name, unsigned seed = 1) const
    {
        std::filesystem::create_directories(folder());
        std::ofstream(folder() + name, std::ios::binary) << test::TestJPEG::make(320, 240, seed);
    }

    std::shared_ptr<SearchHistoryViewController> open()
    {
        launch();
        EXPECT_TRUE(automation.tap(Query::identifier("main.history")));
        app.loop.runFor(1);
        // The history screen must be on top of the navigation stack; a failed cast is reported but
        // returned as null so the caller can assert.
        auto history = std::dynamic_pointer_cast<SearchHistoryViewController>(navigation()->topViewController());
        EXPECT_TRUE(history);
        return history;
    }

    std::shared_ptr<CustomCellForSearchHistory> cell(const SearchHistoryViewController& history, int row) const
    {
        return std::dynamic_pointer_cast<CustomCellForSearchHistory>(history.tableViewHistory->cellForRowAtIndexPath({ 0, row }));
    }
    std::optional<std::string> dateText(const SearchHistoryViewController& history, int row) const
    {
        auto shown = cell(history, row);
        // An empty label counts as no date, the same as a missing cell, so tests can compare
        // against std::nullopt either way.
        auto text = shown ? shown->timestamp.lock()->text() : std::nullopt;
        return text && !text->empty() ? text : std::nullopt;
    }
    // Serves the loop until every row on screen that has a picture file shows its picture.
    bool waitForPictures(const SearchHistoryViewController& history)
    {
        return app.loop.runAdvancingClockUntil([&] {
            for (const auto& indexPath : history.tableViewHistory->indexPathsForVisibleRows()) {
                const auto& name = history.images[static_cast<size_t>(indexPath.row)];
                // Rows whose file cannot be read, such as a folder, are not waited for, since they
                // never get a picture.
                if (loadHistoryImage(name) && !cell(history, indexPath.row)->imageInHistory.lock()->image())
                    return false;
            }
            return true;
        }, 10, 0.02);
    }
    bool eraseEnabled() const
    {
        auto button = automation.find(Query::identifier("history.erase"));
        auto control = std::dynamic_pointer_cast<kit::Control>(button);
        // A missing button, or one that is not a control, counts as disabled.
        return control && control->isEnabled();
    }
    bool noticeShown() const { return automation.find(Query::identifier("history.notice")) != nullptr; }
    bool waitForQuery(const Query& query)
    {
        return waitFor([&] { return automation.find(query) != nullptr; });
    }
};

}

TEST(HistoryScreen, listsTheFolderNewestFirstAsTextWithEachDateOrNone)
{
    HistoryApp app;
    // The last is the temporary file of a save that a crash cut short: no entry.
    for (const char* name : { "10.5.jpg", "9.5.jpg", "0.0.jpg", "1700000000.0.jpg", "not-a-date.jpg", "inf.jpg", "1700000001.0.jpg.tmp-Ab3xYz" })
        app.addEntry(name);
    std::filesystem::create_directories(app.folder() + "folder");
    auto history = app.open();
    ASSERT_TRUE(history);

    struct Row {
        const char* name;
        const char* date;
    };
    // Compared as text: "9.5.jpg" before "10.5.jpg". A subfolder is an entry like any other.
    const Row rows[] = {
        { "not-a-date.jpg", nullptr },
        { "inf.jpg", nullptr },
        { "folder", nullptr },
        { "9.5.jpg", "Jan 1, 1970 12:00 AM" },
        { "1700000000.0.jpg", "Nov 14, 2023 10:13 PM" },
        { "10.5.jpg", "Jan 1, 1970 12:00 AM" },
        { "0.0.jpg", "Jan 1, 1970 12:00 AM" },
    };
    ASSERT_EQ(history->images.size(), std::size(rows));
    ASSERT_TRUE(app.waitForPictures(*history));
    for (int row = 0; row < static_cast<int>(std::size(rows)); ++row) {
        const auto& expected = rows[row];
        EXPECT_EQ(history->images[static_cast<size_t>(row)], expected.name);
        // "9.5", "10.5" and "0.0" all fall in the epoch's first minute, so they show the same
        // minute-precision text.
        EXPECT_EQ(app.dateText(*history, row), expected.date ? std::optional<std::string>(expected.date) : std::nullopt) << expected.name;
        // Pictures come at the row's size, never the file's.
        auto picture = app.cell(*history, row)->imageInHistory.lock()->image();
        // Every file row shows a picture and the folder row shows none.
        EXPECT_EQ(picture != nullptr, std::string(expected.name) != "folder") << expected.name;
        if (picture) {
            EXPECT_LE(picture->size().width, 320) << expected.name;
        }
    }
    EXPECT_TRUE(app.eraseEnabled());
    EXPECT_FALSE(app.noticeShown());

    // The way back to the main screen.
    ASSERT_TRUE(app.automation.tap(Query::identifier("history.back")));
    app.app.loop.runFor(1);
    // Going back leaves only the main screen on the navigation stack.
    EXPECT_EQ(app.navigation()->viewControllers().size(), 1u);
}

TEST(HistoryScreen, aReusedCellShowsNoDateForANameWithoutOne)
{
    HistoryApp app;
    // Dated entries fill the screen; the names that give no date sort after them ("!" < "0").
    for (int index = 0; index < 20; ++index)
        app.addEntry(*SearchHistory::fileName(1'600'000'000.0 + index * 86400.0), static_cast<unsigned>(index));
    app.addEntry("!broken.jpg");
    app.addEntry("!nan.jpg");
    auto history = app.open();
    ASSERT_TRUE(history);
    ASSERT_TRUE(app.dateText(*history, 0));
    const int last = static_cast<int>(history->images.size()) - 1;
    history->tableViewHistory->scrollToRowAtIndexPath({ 0, last }, kit::TableViewScrollPosition::Bottom, false);
    app.app.loop.runFor(0.5);
    ASSERT_TRUE(app.cell(*history, last));
    // The two "!" rows at the bottom must clear the date that their reused cells showed before.
    EXPECT_EQ(app.dateText(*history, last), std::nullopt);
    EXPECT_EQ(app.dateText(*history, last - 1), std::nullopt);
    EXPECT_TRUE(app.dateText(*history, last - 2));
}

TEST(HistoryScreen, theFolderFunctions)
{
    HistoryApp app;
    app.launch();
    // Called after launch so that the formatter picks up the zone and locale set in the
    // constructor.
    refreshHistoryDateFormatter();
    struct Stamp {
        const char* name;
        const char* date;
    };
    // Removing every ".jpg" turns "1.jpg5.jpg" into "15", and "86400" is exactly one day.
    // Uppercase ".JPG" is not removed, spaces are rejected, and non-finite or out-of-range values
    // give no date.
    const Stamp stamps[] = {
        { "0.0.jpg", "Jan 1, 1970 12:00 AM" },
        { "-1.0.jpg", "Dec 31, 1969 11:59 PM" },
        { "1.jpg5.jpg", "Jan 1, 1970 12:00 AM" }, // every ".jpg" goes: 15 seconds
        { "86400", "Jan 2, 1970 12:00 AM" },
        { "1700000000.JPG", nullptr }, // the match is case-sensitive
        { " 5.jpg", nullptr },
        { "5 .jpg", nullptr },
        { ".jpg", nullptr },
        { "inf.jpg", nullptr },
        { "nan.jpg", nullptr },
        { "1e400.jpg", nullptr },
        { "1e300.jpg", nullptr }, // finite, but past any calendar
    };
    for (const auto& stamp : stamps)
        EXPECT_EQ(historyTimestamp(stamp.name), stamp.date ? std::optional<std::string>(stamp.date) : std::nullopt) << stamp.name;

    // The one formatter follows the zone when the list is loaded again.
    app.environment.set("TZ", "America/New_York");
    // After the refresh, the epoch reads five hours earlier in the New York zone.
    refreshHistoryDateFormatter();
    EXPECT_EQ(historyTimestamp("0.0.jpg"), "Dec 31, 1969 7:00 PM");

    // Removal: files and links go, a folder and anything outside the folder stay; the
    // completion runs once in every case.
    const auto folder = app.folder();
    std::filesystem::create_directories(folder + "folder");
    std::ofstream(folder + "folder/inside.jpg") << "x";
    std::ofstream(folder + "file.jpg") << "x";
    std::ofstream(app.app.home.root() + "/outside.jpg") << "x";
    // A link inside the folder that points at a file outside it, to check that removal deletes the
    // link and not its target.
    std::filesystem::create_symlink(app.app.home.root() + "/outside.jpg", folder + "link.jpg");
    struct Removal {
        const char* name;
        const char* gone;
        const char* stays;
    };
    // Only "file.jpg" and the link go. The folder, the outside file reached by "..", ".." itself
    // and a missing name leave everything in place.
    const Removal removals[] = {
        { "file.jpg", "file.jpg", nullptr },
        { "link.jpg", "link.jpg", "../../../../outside.jpg" },
        { "folder", nullptr, "folder/inside.jpg" },
        { "../../../../outside.jpg", nullptr, "../../../../outside.jpg" },
        { "..", nullptr, "folder" },
        { "missing.jpg", nullptr, nullptr },
    };
    for (const auto& removal : removals) {
        int completions = 0;
        removeHistoryEntry(removal.name, [&] { ++completions; });
        EXPECT_EQ(completions, 1) << removal.name;
        if (removal.gone) {
            // symlink_status checks the link itself, since its target outside the folder is meant
            // to survive.
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder + removal.gone))) << removal.name;
        }
        if (removal.stays) {
            EXPECT_TRUE(std::filesystem::exists(folder + removal.stays)) << removal.name;
        }
    }

    // A picture over the size limit is not read; the same picture within it is.
    app.addEntry("small.jpg");
    app.addEntry("large.jpg");
    // Extending the file to one byte over maximumFileBytes keeps its JPEG data intact but puts it
    // over the limit.
    ASSERT_EQ(::truncate((folder + "large.jpg").c_str(), static_cast<off_t>(HistoryPictureLoader::maximumFileBytes + 1)), 0);
    EXPECT_TRUE(loadHistoryImage("small.jpg"));
    EXPECT_FALSE(loadHistoryImage("large.jpg"));
    EXPECT_FALSE(loadHistoryImage("folder"));
    // A path with ".." is refused even though it resolves back to a readable picture.
    EXPECT_FALSE(loadHistoryImage("../folder/../small.jpg"));
}

TEST(HistoryScreen, swipingAwayTheLastEntryDisablesEraseAndShowsTheNotice)
{
    HistoryApp app;
    app.addEntry("1700000000.0.jpg");
    app.addEntry("1600000000.0.jpg");
    auto history = app.open();
    ASSERT_TRUE(history);
    ASSERT_TRUE(app.eraseEnabled());

    // Entries are found by their date text, so this deletes the newer one.
    ASSERT_TRUE(app.automation.swipeToDelete(Query::text("Nov 14, 2023 10:13 PM")));
    app.app.loop.runFor(1);
    EXPECT_EQ(history->images, std::vector<std::string> { "1600000000.0.jpg" });
    EXPECT_FALSE(std::filesystem::exists(app.folder() + "1700000000.0.jpg"));
    EXPECT_TRUE(app.eraseEnabled());
    EXPECT_FALSE(app.noticeShown());

    ASSERT_TRUE(app.automation.swipeToDelete(Query::text("Sep 13, 2020 12:26 PM")));
    // The row fades out.
    app.app.loop.runFor(0.1);
    // The cell sits two levels above the date label; it must still exist while fading out.
    auto fading = std::dynamic_pointer_cast<kit::TableViewCell>(app.automation.find(Query::text("Sep 13, 2020 12:26 PM"))->superview()->superview());
    ASSERT_TRUE(fading);
    EXPECT_LT(fading->presentationAlpha(), 1.0);
    app.app.loop.runFor(1);
    EXPECT_TRUE(history->images.empty());
    EXPECT_FALSE(app.automation.find(Query::text("Sep 13, 2020 12:26 PM")));
    EXPECT_FALSE(app.eraseEnabled());
    EXPECT_TRUE(app.noticeShown());
    // Deleting the last entry by swipe keeps the folder, whereas Clear below removes it.
    EXPECT_TRUE(std::filesystem::is_directory(app.folder()));
}

TEST(HistoryScreen, eraseAsksFirstAndCancelChangesNothing)
{
    HistoryApp app;
    app.addEntry("1700000000.0.jpg");
    auto history = app.open();
    ASSERT_TRUE(history);
    // Cancel runs first on the same screen, so Clear is tested after a cancelled alert has left
    // everything as it was.
    for (const char* choice : { "Cancel", "Clear" }) {
        ASSERT_TRUE(app.automation.tap(Query::identifier("history.erase"))) << choice;
        app.app.loop.runFor(1);
        auto alert = std::dynamic_pointer_cast<kit::AlertController>(app.presented());
        ASSERT_TRUE(alert) << choice;
        EXPECT_EQ(alert->alertTitle(), "Clear History");
        EXPECT_EQ(alert->message(), "Are you sure you wish to clear your search history? This action cannot be undone.");
        ASSERT_EQ(alert->actions().size(), 2u);
        EXPECT_EQ(alert->actions()[0]->title(), "Clear");
        EXPECT_EQ(alert->actions()[0]->style(), kit::AlertAction::Style::Default);
        EXPECT_EQ(alert->actions()[0]->titleTextColor(), accentColorNamed());
        EXPECT_EQ(alert->actions()[1]->title(), "Cancel");
        EXPECT_EQ(alert->actions()[1]->style(), kit::AlertAction::Style::Cancel);
        EXPECT_EQ(alert->actions()[1]->titleTextColor(), kit::Color::lightGray());
        // Action 0 is Clear and action 1 is Cancel, as checked just above.
        ASSERT_TRUE(app.automation.tap(*alert->buttonForAction(*alert->actions()[std::string(choice) == "Clear" ? 0 : 1]))) << choice;
        app.app.loop.runFor(1);
        EXPECT_FALSE(app.presented()) << choice;
        if (std::string(choice) == "Cancel") {
            EXPECT_EQ(history->images.size(), 1u);
            EXPECT_TRUE(std::filesystem::exists(app.folder() + "1700000000.0.jpg"));
            EXPECT_TRUE(app.automation.find(Query::text("Nov 14, 2023 10:13 PM")));
            EXPECT_TRUE(app.eraseEnabled());
        } else {
            EXPECT_TRUE(history->images.empty());
            // Clear removes the history folder itself, not just the files in it.
            EXPECT_FALSE(std::filesystem::exists(app.folder()));
            EXPECT_FALSE(app.automation.find(Query::text("Nov 14, 2023 10:13 PM")));
            EXPECT_FALSE(app.eraseEnabled());
            EXPECT_TRUE(app.noticeShown());
        }
    }
}

TEST(HistoryScreen, aSearchThatCannotGoOnShowsTheToast)
{
    test::BackendProcess backend;
    struct Case {
        const char* what;
        bool removeFile;
        bool backendUp;
    };
    // In the first case the file is deleted after the list is loaded, with the backend reachable.
    // In the second the file is present, but the backend URL is not the test backend's.
    const Case cases[] = { { "file removed behind the screen's back", true, true }, { "upload failed", false, false } };
    for (const auto& c : cases) {
        HistoryApp app;
        app.environment.set("VEXO_BACKEND_URL", c.backendUp ? backend.baseURL() : "http://127.0.0.1:9");
        app.addEntry("1700000000.0.jpg");
        auto history = app.open();
        ASSERT_TRUE(history) << c.what;
        if (c.removeFile)
            std::filesystem::remove(app.folder() + "1700000000.0.jpg");
        const size_t uploadsBefore = backend.count("POST", "/app/api/op/fetch.php");
        ASSERT_TRUE(app.automation.tap(Query::text("Nov 14, 2023 10:13 PM"))) << c.what;
        app.app.loop.runFor(0.05);
        // The progress text appears shortly after the tap and must be gone once the toast shows.
        EXPECT_TRUE(app.automation.find(Query::text("Processing..."))) << c.what;
        ASSERT_TRUE(app.waitForQuery(Query::text(failureToast))) << c.what;
        EXPECT_FALSE(app.automation.find(Query::text("Processing..."))) << c.what;
        EXPECT_FALSE(app.presented()) << c.what;
        // Neither case sends an upload to the test backend.
        EXPECT_EQ(backend.count("POST", "/app/api/op/fetch.php"), uploadsBefore) << c.what;
        // A failed search leaves neither a saved name nor an address in the shared record.
        EXPECT_FALSE(vexo::Image::shared().savedFileName()) << c.what;
        EXPECT_FALSE(vexo::Image::shared().imageUrl()) << c.what;
    }
}

TEST(HistoryScreen, aSearchAgainGoesOnAndTheEntryMovesToItsNewTime)
{
    test::BackendProcess backend;
    struct Case {
        bool showPreview;
    };
    for (const auto c : { Case { false }, Case { true } }) {
        HistoryApp app;
        app.environment.set("VEXO_BACKEND_URL", backend.baseURL());
        app.addEntry("1600000000.0.jpg", 1);
        app.addEntry("1700000000.0.jpg", 2);
        auto history = app.open();
        ASSERT_TRUE(history);
        kit::UserDefaults::standard().setBool(c.showPreview, "should_show_preview");
        const size_t uploadsBefore = backend.count("POST", "/app/api/op/fetch.php");

        // The older entry, second in the list. Searches from here on happen at a fixed time.
        kit::Date::setNowProviderForTesting([] { return 1'800'000'000.0; });
        ASSERT_TRUE(app.automation.tap(Query::text("Sep 13, 2020 12:26 PM")));
        // Waits for a presented screen that is not an alert, which is the preview or the results
        // depending on the case.
        ASSERT_TRUE(app.waitFor([&] { return app.presented() != nullptr && !std::dynamic_pointer_cast<kit::AlertController>(app.presented()); }));
        app.app.loop.runFor(1);
        EXPECT_EQ(backend.count("POST", "/app/api/op/fetch.php"), uploadsBefore + 1);
        std::shared_ptr<UpdateSearchHistory> delegate;
        if (c.showPreview) {
            // The preview saves nothing: the entry keeps its file until the results are shown.
            EXPECT_EQ(vexo::Image::shared().savedFileName(), "1600000000.0.jpg");
            auto preview = std::dynamic_pointer_cast<ImagePreviewViewController>(app.presented());
            ASSERT_TRUE(preview);
            delegate = preview->delegateForUpdateSearchHistory.lock();
            // What the results screen would do next with the history switched on.
            saveToSearchHistory(vexo::Image::shared().ImageOriginal(), vexo::Image::shared().savedFileName());
        } else {
            // The results screen moved the entry's file to the time of this search.
            EXPECT_EQ(vexo::Image::shared().savedFileName(), "1800000000.0.jpg");
            auto results = std::dynamic_pointer_cast<ResultsViewController>(app.presented());
            ASSERT_TRUE(results);
            delegate = results->delegateSearchHistory.lock();
        }
        // Restores the real clock before the checks, so a failed assertion does not leave the
        // fixed time in place.
        kit::Date::setNowProviderForTesting({});
        // In both paths the delegate that reloads the history is the history screen itself.
        EXPECT_EQ(delegate, history);

        // The screen over the history goes, and asks it to reload.
        app.presented()->dismissViewControllerAnimated(false);
        app.app.loop.runFor(1);
        ASSERT_TRUE(delegate);
        delegate->updateSearchHistory();
        app.app.loop.runFor(0.5);
        // The older entry now carries the new time, so it sorts first, and its old date text is
        // gone.
        EXPECT_EQ(history->images, (std::vector<std::string> { "1800000000.0.jpg", "1700000000.0.jpg" }));
        EXPECT_EQ(app.dateText(*history, 0), "Jan 15, 2027 8:00 AM");
        EXPECT_FALSE(app.automation.find(Query::text("Sep 13, 2020 12:26 PM")));
    }
}

TEST(HistoryScreen, aDoubleTapOnAnEntryStartsOneSearch)
{
    test::BackendProcess backend;
    HistoryApp app;
    app.environment.set("VEXO_BACKEND_URL", backend.baseURL());
    app.addEntry("1700000000.0.jpg");
    auto history = app.open();
    ASSERT_TRUE(history);
    kit::UserDefaults::standard().setBool(false, "should_show_preview");
    // The second tap comes before the app has answered the first.
    ASSERT_TRUE(app.automation.doubleTap(Query::text("Nov 14, 2023 10:13 PM")));
    ASSERT_TRUE(app.waitFor([&] { return std::dynamic_pointer_cast<ResultsViewController>(app.presented()) != nullptr; }));
    app.app.loop.runFor(1);
    EXPECT_EQ(backend.count("POST", "/app/api/op/fetch.php"), 1u);
    EXPECT_TRUE(app.noAlertLeft());
}

TEST(HistoryScreen, picture)
{
    HistoryApp app;
    app.addEntry("1700000000.0.jpg", 3);
    app.addEntry("1600000000.0.jpg", 4);
    app.addEntry("not-a-date.jpg", 5);
    auto history = app.open();
    ASSERT_TRUE(history);
    // Waits for every picture, then one more second so the render matches the reference.
    ASSERT_TRUE(app.waitForPictures(*history));
    app.app.loop.runFor(1);
    const auto png = kit::HeadlessRenderer::renderWindowPNG(*app.window());
    EXPECT_TRUE(test::Snapshot::matchesReference(png, std::string(VEXO_TEST_SOURCE_DIR) + "/references/history-screen.png"));
}

TEST(HistoryScreen, emptyPicture)
{
    HistoryApp app;
    auto history = app.open();
    ASSERT_TRUE(history);
    EXPECT_TRUE(history->images.empty());
    // With an empty folder, erase is disabled and the notice shows before the snapshot is taken.
    EXPECT_FALSE(app.eraseEnabled());
    EXPECT_TRUE(app.noticeShown());
    app.app.loop.runFor(1);
    const auto png = kit::HeadlessRenderer::renderWindowPNG(*app.window());
    EXPECT_TRUE(test::Snapshot::matchesReference(png, std::string(VEXO_TEST_SOURCE_DIR) + "/references/history-screen-empty.png"));
}

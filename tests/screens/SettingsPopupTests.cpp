/*
 * Tests the settings popup on the main screen: its sections and rows, the engine list that opens
 * under "Default Engine", and how the engine choice and the switches are written to the defaults
 * file. It also covers the feedback mail link, the confirmation before erasing history, which rows
 * pass their title to the delegate and whether the popup has closed by then, and a rendered
 * snapshot. PopupApp launches the app, and open() taps the settings button and keeps the presented
 * popup and its table. Tests then tap rows by text, run the loop briefly, and read cells,
 * accessories, haptic counts and the defaults as a new reader sees them on disk. Each case builds
 * a fresh PopupApp, so presented controllers and earlier taps do not carry over.
 */
#include "kit/foundation/AppPaths.h"
#include "kit/foundation/UserDefaults.h"
#include "kit/headless/HeadlessRenderer.h"
#include "kit/ui/AlertController.h"
#include "kit/ui/ImpactFeedbackStyle.h"
#include "kit/ui/ImageView.h"
#include "kit/ui/Label.h"
#include "kit/ui/Switch.h"
#include "kit/ui/TableViewCell.h"
#include "kit/ui/PageViewController.h"
#include "kit/ui/SegmentedControl.h"
#include "screens/results/ResultsViewController.h"
#include "screens/settings/SettingsPopupViewController.h"
#include "services/Image.h"
#include "services/SearchHistory.h"
#include "tests/screens/MainScreenApp.h"
#include "tests/support/Snapshot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace vexo;
using Query = kit::Automation::Query;

namespace {

// The text of the toast the popup shows when nothing can open a mailto link.
constexpr const char* noMailClientMessage = "You do not seem to have an email client. Please get an email client, then try again.";

// The app on its main screen with the settings popup open, the defaults as a first run
// leaves them (and whatever the test stored before opening).
struct PopupApp : test::MainScreenApp {
    PopupApp() { launch(); }

    // Must run before any helper that reads table or popup; both are null until it succeeds.
    void open()
    {
        ASSERT_TRUE(automation.tap(Query::identifier("main.settings")));
        app.loop.runFor(1);
        popup = std::dynamic_pointer_cast<SettingsPopupViewController>(presented());
        ASSERT_TRUE(popup);
        // The popup holds its table weakly, so the test locks it once and keeps its own reference.
        table = popup->tableView.lock();
        ASSERT_TRUE(table);
    }
    // Taps the element with this exact text and runs the loop so animations, writes and toasts
    // settle before the test checks them.
    void tap(const char* text)
    {
        EXPECT_TRUE(automation.tap(Query::text(text))) << text;
        app.loop.runFor(1);
    }
    // The titles the table shows in a section, in order.
    std::vector<std::string> rows(int section) const
    {
        std::vector<std::string> titles;
        for (int row = 0; row < table->numberOfRowsInSection(section); ++row) {
            auto cell = table->cellForRowAtIndexPath({ section, row });
            titles.push_back(cell ? cell->textLabel()->text().value_or("") : "<no cell>");
        }
        return titles;
    }
    // Only visible cells are searched, with an exact text match; a row that is not on screen
    // yields null.
    std::shared_ptr<kit::TableViewCell> cell(const char* text) const
    {
        for (const auto& cell : table->visibleCells()) {
            if (cell->textLabel()->text() == std::string(text))
                return cell;
        }
        return nullptr;
    }
    std::shared_ptr<kit::Switch> switchOf(const char* text) const
    {
        auto row = cell(text);
        // Null when the row is missing or its accessory is not a switch.
        return row ? std::dynamic_pointer_cast<kit::Switch>(row->accessoryView()) : nullptr;
    }
    std::string detail(const char* text) const
    {
        auto row = cell(text);
        return row && row->detailTextLabel() ? row->detailTextLabel()->text().value_or("") : "<none>";
    }
    // The defaults as a new process would read them from the file.
    kit::json::Value storedOnDisk(const char* key) const
    {
        // A new UserDefaults on the same file, so a value shows only once it has been written to
        // disk; a missing key gives an empty json Value.
        return kit::UserDefaults(kit::AppPaths::configDirectory() + "/defaults.json").valueForKey(key).value_or(kit::json::Value());
    }

    // Both are set by open().
    std::shared_ptr<SettingsPopupViewController> popup;
    std::shared_ptr<kit::TableView> table;
};

// With the list open, the four engines are inserted directly after "Default Engine", turning 3
// rows into 7.
const std::vector<std::string> closedPreferences { "Default Engine", "Show Preview", "Enable History" };
const std::vector<std::string> openPreferences { "Default Engine", "Google", "Bing", "Yandex", "Lenso", "Show Preview", "Enable History" };

}

TEST(SettingsPopup, showsFourTitledSectionsWithTheirRows)
{
    PopupApp app;
    app.open();
    // Headers are checked as labels; the rows below are the full lists for each section, in order.
    ASSERT_EQ(app.table->numberOfSections(), 4);
    const char* headers[] = { "Preferences", "Storage", "Share Love", "Information" };
    for (int section = 0; section < 4; ++section) {
        auto header = std::dynamic_pointer_cast<kit::Label>(app.table->headerViewForSection(section));
        ASSERT_TRUE(header) << section;
        EXPECT_EQ(header->text(), std::string(headers[section]));
    }
    EXPECT_EQ(app.rows(0), closedPreferences);
    EXPECT_EQ(app.rows(1), (std::vector<std::string> { "Clear Cache", "Erase Search History" }));
    EXPECT_EQ(app.rows(2), (std::vector<std::string> { "Rate This App", "Share This App", "Send Feedback" }));
    EXPECT_EQ(app.rows(3), (std::vector<std::string> { "App Version", "Terms of Service", "Privacy Policy" }));

    // Every row but the engines' has its symbol; the version comes from the bundle.
    for (const char* title : { "Default Engine", "Show Preview", "Erase Search History", "Send Feedback", "Privacy Policy" }) {
        auto cell = app.cell(title);
        ASSERT_TRUE(cell) << title;
        // Only a sample of the rows is checked for an image, one or two from each section.
        EXPECT_TRUE(cell->imageView()->image()) << title;
    }
    // "1.0" is the version string of the test bundle.
    EXPECT_EQ(app.detail("App Version"), "1.0");
    EXPECT_EQ(app.cell("Default Engine")->accessoryType(), kit::TableViewCell::AccessoryType::DisclosureIndicator);

    // "App Version" does not react to taps.
    const auto haptics = app.app.backend->hapticCount(kit::ImpactFeedbackStyle::Light);
    app.automation.tap(Query::text("App Version"));
    app.app.loop.runFor(1);
    EXPECT_EQ(app.app.backend->hapticCount(kit::ImpactFeedbackStyle::Light), haptics);
    EXPECT_FALSE(app.table->indexPathForSelectedRow());
}

TEST(SettingsPopup, defaultEngineOpensAndClosesTheEngineListUnderIt)
{
    PopupApp app;
    app.open();
    const auto haptics = app.app.backend->hapticCount(kit::ImpactFeedbackStyle::Light);
    app.tap("Default Engine");
    EXPECT_EQ(app.rows(0), openPreferences);
    EXPECT_EQ(app.rows(1), (std::vector<std::string> { "Clear Cache", "Erase Search History" }));
    app.tap("Default Engine");
    EXPECT_EQ(app.rows(0), closedPreferences);
    // Each of the two taps on "Default Engine" gives one light haptic, and the popup stays open
    // throughout.
    EXPECT_EQ(app.app.backend->hapticCount(kit::ImpactFeedbackStyle::Light), haptics + 2);
    EXPECT_TRUE(app.presented());
}

// The stored engine is named and checked; a value this app never writes reads as the first.
TEST(SettingsPopup, theStoredEngineIsNamedAndCheckedAndAnyOtherValueReadsAsTheFirst)
{
    struct Case {
        std::optional<int> stored;
        const char* engine;
    };
    // Engines are stored by index: Google 0, Bing 1, Yandex 2, Lenso 3. No stored value, 7 and -1
    // all read as Google.
    for (const auto& c : { Case { std::nullopt, "Google" }, Case { 2, "Yandex" }, Case { 3, "Lenso" }, Case { 7, "Google" }, Case { -1, "Google" } }) {
        PopupApp app;
        if (c.stored)
            kit::UserDefaults::standard().setInteger(*c.stored, "default_engine");
        app.open();
        EXPECT_EQ(app.detail("Default Engine"), c.engine);
        app.tap("Default Engine");
        for (const char* engine : { "Google", "Bing", "Yandex", "Lenso" }) {
            auto cell = app.cell(engine);
            ASSERT_TRUE(cell) << engine;
            const bool checked = cell->accessoryType() == kit::TableViewCell::AccessoryType::Checkmark;
            // Exactly one engine is checked, the expected one; -99 in the message marks a case
            // with no stored value.
            EXPECT_EQ(checked, std::string(engine) == c.engine) << engine << " with " << c.stored.value_or(-99);
        }
    }
}

TEST(SettingsPopup, choosingAnEngineClosesTheListNamesItAndStoresIt)
{
    PopupApp app;
    app.open();
    app.tap("Default Engine");
    app.tap("Yandex");
    EXPECT_EQ(app.rows(0), closedPreferences);
    EXPECT_EQ(app.detail("Default Engine"), "Yandex");
    // Yandex is stored as index 2 and is already in the file when the tap returns.
    EXPECT_EQ(app.storedOnDisk("default_engine"), kit::json::Value(2));

    app.tap("Default Engine");
    for (const char* engine : { "Google", "Bing", "Yandex", "Lenso" })
        EXPECT_EQ(app.cell(engine)->accessoryType() == kit::TableViewCell::AccessoryType::Checkmark, std::string(engine) == "Yandex") << engine;
}

// The engine chosen in the popup is the page the next results screen opens on.
TEST(SettingsPopup, theChosenEngineIsTheFirstPageOfTheNextResults)
{
    struct Case {
        std::optional<int> storedBefore;
        const char* chosen;
        int page;
    };
    // Choosing Yandex with nothing stored opens page 2; choosing Google over a stored Lenso opens
    // page 0, so the new choice replaces the old value.
    for (const auto& c : { Case { std::nullopt, "Yandex", 2 }, Case { 3, "Google", 0 } }) {
        PopupApp app;
        if (c.storedBefore)
            kit::UserDefaults::standard().setInteger(*c.storedBefore, "default_engine");
        app.open();
        app.tap("Default Engine");
        app.tap(c.chosen);
        // A tap beside the box closes the popover.
        ASSERT_TRUE(app.automation.tapAt({ 20, 700 }));
        app.app.loop.runFor(1);
        ASSERT_FALSE(app.presented()) << c.chosen;

        // The shared Image gets an address before the segue, since the results screen is opened
        // from the main screen.
        vexo::Image::shared().setImageUrl("https://images.example/u/3f2a.jpg");
        app.mainScreen()->performSegue("goToResults", nullptr);
        app.app.loop.runFor(1);
        auto results = std::dynamic_pointer_cast<ResultsViewController>(app.presented());
        ASSERT_TRUE(results) << c.chosen;
        const auto shown = results->pageViewController->viewControllers();
        ASSERT_EQ(shown.size(), 1u) << c.chosen;
        // Exactly one result page is shown, the controller at the chosen engine's index, and the
        // segmented control selects the same index.
        EXPECT_EQ(shown.front(), results->resultViewControllers().at(static_cast<size_t>(c.page))) << c.chosen;
        EXPECT_EQ(results->segmentsForEngineSelection->selectedSegmentIndex(), c.page) << c.chosen;
    }
}

// Opening the engine list moves the switch rows down without configuring them again, so a
// switch's tag then names an engine row; each switch still writes its own key.
TEST(SettingsPopup, eachSwitchWritesItsOwnKeyAtOnceAlsoWithTheEngineListOpen)
{
    PopupApp app;
    app.open();
    ASSERT_TRUE(app.switchOf("Show Preview"));
    EXPECT_TRUE(app.switchOf("Show Preview")->isOn());
    // With the list closed, each switch's tag equals its row index in section 0: 1 and 2.
    EXPECT_EQ(app.switchOf("Show Preview")->tag(), 1);
    EXPECT_EQ(app.switchOf("Enable History")->tag(), 2);

    struct Step {
        bool listOpen;
        const char* row;
        const char* key;
        bool preview;
        bool history;
    };
    // The expected values are the stored state after each tap, starting from both switches on:
    // each step flips exactly one of them, alternating between an open and a closed list.
    const Step steps[] = {
        { true, "Show Preview", "should_show_preview", false, true },
        { true, "Enable History", "is_history_enabled", false, false },
        { false, "Show Preview", "should_show_preview", true, false },
        { false, "Enable History", "is_history_enabled", true, true },
    };
    for (const auto& step : steps) {
        // The list counts as open when section 0 has the seven rows of openPreferences.
        const bool isOpen = app.rows(0).size() == openPreferences.size();
        if (isOpen != step.listOpen)
            app.tap("Default Engine");
        const auto haptics = app.app.backend->hapticCount(kit::ImpactFeedbackStyle::Light);
        auto control = app.switchOf(step.row);
        ASSERT_TRUE(control) << step.row;
        // The switch itself is tapped, not its row, and no loop runs, so the value must already be
        // on disk.
        ASSERT_TRUE(app.automation.tap(*control)) << step.row;
        EXPECT_EQ(app.storedOnDisk("should_show_preview"), kit::json::Value(step.preview)) << step.row << " open " << step.listOpen;
        EXPECT_EQ(app.storedOnDisk("is_history_enabled"), kit::json::Value(step.history)) << step.row << " open " << step.listOpen;
        // Flipping a switch gives no light haptic.
        EXPECT_EQ(app.app.backend->hapticCount(kit::ImpactFeedbackStyle::Light), haptics) << step.row;
    }
    // The switches never write the engine key, so it stays absent and reads as an empty Value.
    EXPECT_EQ(app.storedOnDisk("default_engine"), kit::json::Value());
}

TEST(SettingsPopup, feedbackOpensTheMailLinkOrShowsAToastInThePopup)
{
    struct Case {
        bool mailHandler;
        const char* address;
        const char* opened;
    };
    // The default address, a custom one, and a backend with no mail handler.
    const Case cases[] = {
        { true, nullptr, "mailto:support@vexo.example" },
        // The address is encoded whole: no query, header or fragment can ride along.
        { true, "help+me?subject=x&cc=a@b#top", "mailto:help+me%3Fsubject=x%26cc=a@b%23top" },
        { false, nullptr, nullptr },
    };
    for (const auto& c : cases) {
        PopupApp app;
        if (c.address)
            app.environment.set("VEXO_SUPPORT_EMAIL", c.address);
        // Limiting the backend to web schemes leaves mailto links without a handler.
        if (!c.mailHandler)
            app.app.backend->setHandledSchemes({ "http", "https" });
        app.open();
        app.tap("Send Feedback");
        const auto& opened = app.app.backend->openedURLs();
        if (c.opened) {
            // Exactly one link is opened, and nothing is opened when no handler exists.
            EXPECT_EQ(opened, std::vector<std::string> { c.opened });
        } else {
            EXPECT_TRUE(opened.empty());
        }
        auto toast = app.automation.find(Query::text(noMailClientMessage));
        EXPECT_EQ(toast != nullptr, !c.mailHandler);
        if (toast) {
            // The toast is placed inside the popup's own view, so it shows over the popup.
            EXPECT_TRUE(toast->isDescendantOf(*app.popup->view()));
        }
        // Neither case closes the popup.
        EXPECT_EQ(app.presented(), app.popup);
    }
}

TEST(SettingsPopup, eraseAsksFirstAndCancelErasesNothing)
{
    PopupApp app;
    std::filesystem::create_directories(SearchHistory::folderPath());
    const auto entry = SearchHistory::folderPath() + "1700000000.0.jpg";
    std::ofstream(entry) << "x";
    app.open();

    app.tap("Erase Search History");
    // The confirmation is presented by the popup, not by the main screen.
    auto alert = std::dynamic_pointer_cast<kit::AlertController>(app.popup->presentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_TRUE(app.automation.find(Query::text("Clear History")));
    EXPECT_TRUE(app.automation.find(Query::text("Are you sure you wish to clear your search history? This action cannot be undone.")));
    app.tap("Cancel");
    // Cancelling keeps the entry, shows no toast, dismisses the alert and leaves the popup up.
    EXPECT_TRUE(std::filesystem::exists(entry));
    EXPECT_FALSE(app.automation.find(Query::text("Search history has been erased.")));
    EXPECT_EQ(app.presented(), app.popup);
    EXPECT_FALSE(app.popup->presentedViewController());

    app.tap("Erase Search History");
    app.tap("Clear");
    // Confirming with "Clear" removes the entry and shows the toast while the popup stays open.
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_TRUE(app.automation.find(Query::text("Search history has been erased.")));
    EXPECT_EQ(app.presented(), app.popup);
}

// "Clear Cache" reaches the main screen with the popup open; the closing actions only once
// the popup has gone.
TEST(SettingsPopup, closingActionsReachTheMainScreenOnlyAfterThePopupHasGone)
{
    {
        PopupApp app;
        app.open();
        app.tap("Clear Cache");
        // "Clear Cache" leaves the popup open, and the main screen's toast is already there.
        EXPECT_EQ(app.presented(), app.popup);
        EXPECT_TRUE(app.automation.find(Query::text("Temporary data and cache have been cleared.")));
    }
    PopupApp app;
    app.open();
    ASSERT_TRUE(app.automation.tap(Query::text("Rate This App")));
    app.app.loop.runUntilIdle();
    // Still fading out: the main screen has not been asked yet.
    EXPECT_EQ(app.app.backend->storeReviewRequestCount(), 0u);
    // Once the popup's dismissal has finished, nothing is presented and exactly one review was
    // requested.
    app.app.loop.runFor(1);
    EXPECT_FALSE(app.presented());
    EXPECT_EQ(app.app.backend->storeReviewRequestCount(), 1u);
}

// Which rows hand their title to the main screen, and whether the popup has gone by then.
TEST(SettingsPopup, eachRowReportsItsTitleAtOnceAfterClosingOrNotAtAll)
{
    // Replaces the popup's delegate and records each title together with whether something was
    // still presented when it arrived.
    struct Recorder final : GetDataFromSettingsDelegate {
        explicit Recorder(PopupApp& app)
            : app(app)
        {
        }
        void getDataFromSettings(const std::string& title) override { calls.push_back({ title, app.presented() != nullptr }); }
        PopupApp& app;
        std::vector<std::pair<std::string, bool>> calls;
    };
    struct Case {
        const char* row;
        bool reports;
        bool closes;
    };
    // reports says the row hands its title to the delegate; closes says the popup is gone
    // afterwards.
    const Case cases[] = {
        { "Clear Cache", true, false },
        { "Rate This App", true, true },
        { "Share This App", true, true },
        { "Terms of Service", true, true },
        { "Privacy Policy", true, true },
        { "Erase Search History", false, false }, // asks first
        { "Send Feedback", false, false },
        { "Show Preview", false, false },
        { "Default Engine", false, false },
    };
    for (const auto& c : cases) {
        PopupApp app;
        app.open();
        // The shared_ptr keeps the recorder alive for the whole case; it is installed after open()
        // so only taps are recorded.
        auto recorder = std::make_shared<Recorder>(app);
        app.popup->delegate = recorder;
        ASSERT_TRUE(app.automation.tap(Query::text(c.row))) << c.row;
        app.app.loop.runFor(1);
        using Calls = std::vector<std::pair<std::string, bool>>;
        // The popup is still there when the title arrives unless the row closes it first.
        const Calls expected = c.reports ? Calls { { c.row, !c.closes } } : Calls {};
        EXPECT_EQ(recorder->calls, expected) << c.row;
        // Rows that close leave nothing presented; all others leave the popup up.
        EXPECT_EQ(app.presented() == nullptr, c.closes) << c.row;
    }
}

TEST(SettingsPopup, picture)
{
    PopupApp app;
    // Yandex (index 2) is stored, so the picture shows its check mark in the open list.
    kit::UserDefaults::standard().setInteger(2, "default_engine");
    app.open();
    app.tap("Default Engine");
    // The check mark and the grouped backgrounds, with one switch off.
    ASSERT_TRUE(app.automation.tap(*app.switchOf("Enable History")));
    app.app.loop.runFor(1);
    // The window is rendered headlessly and compared with the reference PNG in the source tree.
    const auto png = kit::HeadlessRenderer::renderWindowPNG(*app.window());
    EXPECT_TRUE(test::Snapshot::matchesReference(png, std::string(VEXO_TEST_SOURCE_DIR) + "/references/settings-popup.png"));
}

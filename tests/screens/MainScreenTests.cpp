/*
 * Tests the main screen headless: its table of five picture sources, the navigation bar and
 * banner, the settings popover, the history push, uploads against a real backend process or a
 * scripted responder, and interstitial ads. Each test owns a MainScreenApp, which points the app
 * at an address where nothing answers until the test sets its own backend, and which resets the
 * shared Image and application when destroyed. Most tests launch after setting the backend URL,
 * then write user defaults that launching could otherwise overwrite. InterstitialRoad adds a
 * scripted ad source that fills every interstitial and removes it again on destruction.
 */
#include "kit/ads/BannerView.h"
#include "kit/ads/MobileAds.h"
#include "kit/ads/ScriptedAdSource.h"
#include "kit/foundation/Bundle.h"
#include "kit/foundation/FileManager.h"
#include "kit/foundation/UserDefaults.h"
#include "kit/graphics/Image.h"
#include "kit/headless/HeadlessRenderer.h"
#include "kit/ui/AssetCatalog.h"
#include "kit/ui/BarButtonItem.h"
#include "kit/ui/ClassRegistry.h"
#include "kit/ui/ImageView.h"
#include "kit/ui/Label.h"
#include "kit/ui/NavigationBar.h"
#include "kit/ui/PopoverPresentationController.h"
#include "kit/ui/SystemSymbols.h"
#include "kit/ui/TableView.h"
#include "screens/history/SearchHistoryViewController.h"
#include "screens/preview/ImagePreviewViewController.h"
#include "screens/results/ResultsViewController.h"
#include "screens/settings/SettingsPopupViewController.h"
#include "services/AdConfiguration.h"
#include "tests/screens/MainScreenApp.h"
#include "tests/support/BackendProcess.h"
#include "tests/support/ScriptedResponder.h"
#include "tests/support/Snapshot.h"
#include "tests/support/TestJPEG.h"
#include "ui/CustomCellForSearchOptions.h"

#include <gtest/gtest.h>

using namespace vexo;

namespace {

// Checks the file through the kit's default file manager, the same view of the file system the app
// has.
bool exists(const std::string& path)
{
    return kit::FileManager::defaultManager().fileExists(path);
}

}

TEST(MainScreen, theTableListsTheFiveSourcesWithTheirTextsAndSymbols)
{
    test::MainScreenApp app;
    app.launch();
    auto main = app.mainScreen();
    ASSERT_TRUE(main);
    auto table = main->tableViewActions.lock();
    ASSERT_TRUE(table);
    // Section 0 has exactly five rows, and the loop below reads each one by index path in this
    // order.
    ASSERT_EQ(table->numberOfRowsInSection(0), 5);
    struct Row {
        const char* title;
        const char* description;
        const char* symbol;
    };
    const Row rows[] = {
        { "Take a photo", "Use camera to search what you see.", "camera" },
        { "Select from gallery", "Choose a picture from your gallery.", "photo.on.rectangle" },
        { "Get from web", "Fetch an image using a web URL.", "link" },
        { "Import from files", "Search an image saved in files.", "folder" },
        { "Paste from clipboard", "Paste the image you have copied.", "doc.on.clipboard" },
    };
    for (int index = 0; index < 5; ++index) {
        const auto& row = rows[index];
        // Each cell is asked for directly from the table, and its own labels and image are then
        // compared with the row's expected title, description and symbol.
        auto cell = std::dynamic_pointer_cast<CustomCellForSearchOptions>(table->cellForRowAtIndexPath({ 0, index }));
        ASSERT_TRUE(cell) << row.title;
        EXPECT_EQ(cell->actionTitle.lock()->text(), row.title);
        EXPECT_EQ(cell->actionDescription.lock()->text(), row.description);
        ASSERT_TRUE(cell->actionImage.lock()->image()) << row.symbol;
        // Checked separately because the image check above only shows that some image is set, not
        // which symbol it is.
        EXPECT_TRUE(kit::SystemSymbols::iconName(row.symbol)) << row.symbol;
        EXPECT_EQ(cell->selectionStyle(), kit::TableViewCell::SelectionStyle::None);
        EXPECT_FALSE(cell->preservesSuperviewLayoutMargins());
        EXPECT_TRUE(app.automation.find(kit::Automation::Query::text(row.title))) << row.title;
    }
}

TEST(MainScreen, eachRowTapStartsExactlyItsOwnSource)
{
    test::MainScreenApp app;
    // Registered before launch so that the app builds RecordingMainScreen as its main screen. Its
    // source methods record instead of opening anything.
    kit::ClassRegistry::shared().registerClass<test::RecordingMainScreen>("ViewController");
    app.launch();
    auto main = app.mainScreen<test::RecordingMainScreen>();
    ASSERT_TRUE(main);
    struct Tap {
        const char* row;
        const char* source;
        size_t lightHaptics;
    };
    // Only the camera row plays a tap of its own.
    const Tap taps[] = {
        { "Take a photo", "camera", 1 },
        { "Select from gallery", "photos", 1 },
        { "Get from web", "address:", 1 },
        { "Import from files", "files", 1 },
        { "Paste from clipboard", "clipboard", 1 },
    };
    for (const auto& tap : taps) {
        // started is static and shared by every instance, so it is cleared before each tap to hold
        // only that tap's source.
        main->started.clear();
        ASSERT_TRUE(app.automation.tap(kit::Automation::Query::text(tap.row))) << tap.row;
        app.app.loop.runFor(0.5);
        EXPECT_EQ(main->started, std::vector<std::string> { tap.source }) << tap.row;
        // The haptic count is cumulative for the app, so 1 on every row means the first row's tap
        // and no tap from any later row.
        EXPECT_EQ(app.app.backend->hapticCount(kit::ImpactFeedbackStyle::Light), tap.lightHaptics) << tap.row;
        // The recording overrides present nothing, so each tap must leave the main screen
        // uncovered.
        EXPECT_FALSE(app.presented()) << tap.row;
    }
}

TEST(MainScreen, theBarShowsTheLogoLeftAndTheButtonsRightOverABlurredBackground)
{
    test::MainScreenApp app;
    // The banner is filled before launch, so its one request, made as the screen loads, returns
    // the scripted headline.
    auto source = std::make_shared<kit::ScriptedAdSource>();
    source->fill(kit::AdFormat::Banner, { "Banner headline" });
    kit::MobileAds::shared().setAdSource(source);
    app.launch();
    auto main = app.mainScreen();

    const auto& left = main->navigationItem().leftBarButtonItems;
    ASSERT_EQ(left.size(), 1u);
    auto logo = std::dynamic_pointer_cast<kit::ImageView>(left.front()->customView());
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->image(), kit::AssetCatalog::forBundle(kit::Bundle::main()).imageNamed("Main Logo"));
    EXPECT_TRUE(logo->image());
    EXPECT_EQ(logo->contentMode(), kit::ContentMode::ScaleAspectFit);
    EXPECT_TRUE(logo->clipsToBounds());
    // The logo's frame is fixed at 38 by 25 points, scaled to fit and clipped.
    EXPECT_EQ(logo->frame().size, (kit::Size { 38, 25 }));
    EXPECT_TRUE(app.automation.isVisible(*logo));
    EXPECT_TRUE(app.automation.find(kit::Automation::Query::identifier("main.settings")));
    EXPECT_TRUE(app.automation.find(kit::Automation::Query::identifier("main.history")));

    auto bar = app.navigation()->navigationBar();
    // All three bar appearances must be set and carry a regular blur as their background effect.
    for (const auto* appearance : { &bar->standardAppearance(), &bar->scrollEdgeAppearance(), &bar->compactAppearance() }) {
        ASSERT_TRUE(*appearance);
        ASSERT_TRUE((*appearance)->backgroundEffect);
        EXPECT_EQ((*appearance)->backgroundEffect->style, kit::BlurEffect::Style::Regular);
    }

    auto banner = main->bannerView.lock();
    ASSERT_TRUE(banner);
    // Lets the banner's ad request finish before its unit ID, root controller and single request
    // are checked.
    app.app.loop.runUntilIdle();
    EXPECT_EQ(banner->adUnitID(), AdConfiguration::bannerAdUnitID());
    EXPECT_EQ(banner->rootViewController(), main);
    ASSERT_EQ(source->requestCount(kit::AdFormat::Banner), 1u);
    EXPECT_TRUE(app.automation.find(kit::Automation::Query::text("Banner headline")));
    // Removed so that the shared ad source does not reach later tests.
    kit::MobileAds::shared().setAdSource(nullptr);
}

TEST(MainScreen, settingsOpenAsAPopoverOnAPhoneAndATapOutsideClosesIt)
{
    test::MainScreenApp app;
    app.launch();
    auto main = app.mainScreen();
    // Precondition: the window is narrower than the popover's compact limit, which is the phone
    // case this test covers.
    ASSERT_LT(app.window()->bounds().width(), kit::PopoverPresentationController::compactWidthLimit);

    ASSERT_TRUE(app.automation.tap(kit::Automation::Query::identifier("main.settings")));
    app.app.loop.runFor(1);
    auto settings = std::dynamic_pointer_cast<SettingsPopupViewController>(app.presented());
    ASSERT_TRUE(settings);
    EXPECT_TRUE(settings->isShownAsPopover());
    // The main screen is both the popover's delegate and the settings screen's delegate.
    EXPECT_EQ(settings->popoverPresentationController()->delegate(), main);
    EXPECT_EQ(settings->delegate, main);
    EXPECT_EQ(app.app.backend->hapticCount(kit::ImpactFeedbackStyle::Light), 1u);
    // Anchored under the settings button, inside the window, with the main screen still shown.
    auto button = app.automation.find(kit::Automation::Query::identifier("main.settings"));
    const auto box = settings->view()->frame();
    // The box begins at or below the button's bottom edge in window coordinates (converting to a
    // null view) and ends within the window's right edge.
    EXPECT_GE(box.minY(), button->convertRectToView(button->bounds(), nullptr).maxY());
    EXPECT_LE(box.maxX(), app.window()->bounds().maxX());
    EXPECT_TRUE(app.automation.find(kit::Automation::Query::text("Take a photo")));

    // A tap on the table outside the box closes the popover and reaches no row.
    ASSERT_TRUE(app.automation.tapAt({ 20, 700 }));
    // After the dismissal, neither the settings screen nor its view remains.
    app.app.loop.runFor(1);
    EXPECT_FALSE(app.presented());
    EXPECT_FALSE(app.automation.find(kit::Automation::Query::identifier("settings.view")));
}

TEST(MainScreen, theHistoryButtonOpensTheHistoryAfterItsPress)
{
    test::MainScreenApp app;
    app.launch();
    ASSERT_TRUE(app.automation.tap(kit::Automation::Query::identifier("main.history")));
    // At 0.1 seconds nothing has been pushed yet. The history arrives within the next second, so
    // it opens after the button's press and not at once.
    app.app.loop.runFor(0.1);
    EXPECT_EQ(app.navigation()->viewControllers().size(), 1u);
    app.app.loop.runFor(1);
    ASSERT_EQ(app.navigation()->viewControllers().size(), 2u);
    EXPECT_TRUE(std::dynamic_pointer_cast<SearchHistoryViewController>(app.navigation()->topViewController()));
    EXPECT_EQ(app.app.backend->hapticCount(kit::ImpactFeedbackStyle::Light), 1u);
}

TEST(MainScreen, aSuccessfulUploadOpensTheNextScreenAndEmptiesTheTemporaryFolder)
{
    test::BackendProcess backend;
    struct Case {
        const char* shouldShowPreview;
        const char* scene;
    };
    // A missing key reads as false: the results open. (The launch writes true when the key is
    // missing, so that row removes it again.)
    const Case cases[] = { { nullptr, "results" }, { "false", "results" }, { "true", "preview" } };
    // Each case has its own app but shares one backend, so the fetch count grows by one per case:
    // &c - cases + 1 gives 1, 2 and 3.
    for (const auto& c : cases) {
        test::MainScreenApp app;
        app.environment.set("VEXO_BACKEND_URL", backend.baseURL());
        app.launch();
        if (c.shouldShowPreview)
            kit::UserDefaults::standard().setBool(std::string(c.shouldShowPreview) == "true", "should_show_preview");
        else
            kit::UserDefaults::standard().removeObjectForKey("should_show_preview");
        auto main = app.mainScreen();
        // The file placed in the temporary folder before the upload must be gone once the upload
        // succeeds.
        const auto leftOver = app.makeTemporaryFile();
        main->startUpload(test::TestJPEG::image(640, 480));
        app.app.loop.runFor(0.1);
        // One tenth of a second in, the progress alert is up while the upload runs.
        EXPECT_TRUE(app.automation.find(kit::Automation::Query::text("Processing..."))) << c.scene;
        // Waits for whichever screen the stored setting chooses, so both cases share one wait.
        const bool arrived = app.waitFor([&] {
            return std::dynamic_pointer_cast<ResultsViewController>(app.presented()) || std::dynamic_pointer_cast<ImagePreviewViewController>(app.presented());
        });
        ASSERT_TRUE(arrived) << c.scene;
        app.app.loop.runFor(1);
        // Both screens get the main screen as their interstitial delegate.
        if (std::string(c.scene) == "results") {
            auto results = std::dynamic_pointer_cast<ResultsViewController>(app.presented());
            ASSERT_TRUE(results);
            EXPECT_EQ(results->delegateForInterstitialOnWebViewControllerProtocol.lock(), main);
            EXPECT_TRUE(app.automation.find(kit::Automation::Query::identifier("results.view")));
        } else {
            auto preview = std::dynamic_pointer_cast<ImagePreviewViewController>(app.presented());
            ASSERT_TRUE(preview);
            EXPECT_EQ(preview->delegateForInterstitialOnWebViewControllerProtocol.lock(), main);
        }
        EXPECT_FALSE(app.automation.find(kit::Automation::Query::text("Processing..."))) << c.scene;
        EXPECT_FALSE(exists(leftOver)) << c.scene;
        EXPECT_TRUE(vexo::Image::shared().imageUrl()) << c.scene;
        EXPECT_EQ(backend.count("POST", "/app/api/op/fetch.php"), static_cast<size_t>(&c - cases + 1));
    }
}

TEST(MainScreen, aFailedUploadShowsTheToastAndStaysOnTheMainScreen)
{
    test::MainScreenApp app;
    // Nothing listens on the discard port: the upload fails at once.
    app.environment.set("VEXO_BACKEND_URL", "http://127.0.0.1:9");
    app.launch();
    auto main = app.mainScreen();
    const auto leftOver = app.makeTemporaryFile();
    main->startUpload(test::TestJPEG::image(640, 480));
    const auto toast = kit::Automation::Query::text("Error processing image. Please try agian.");
    ASSERT_TRUE(app.waitFor([&] { return app.automation.find(toast) != nullptr; }));
    EXPECT_FALSE(app.presented());
    EXPECT_FALSE(app.automation.find(kit::Automation::Query::text("Processing...")));
    // The left-over file stays, because only a successful upload empties the folder.
    EXPECT_TRUE(exists(leftOver));
    // No interstitial is loaded after a failed upload.
    EXPECT_FALSE(main->interstitial);
}

namespace {

// The main screen against a real backend with an ad source that fills every interstitial, on
// the road with or without the preview.
struct InterstitialRoad {
    // The filled ad source is installed before launch. should_show_preview is written after launch
    // so that launching cannot overwrite it.
    explicit InterstitialRoad(test::BackendProcess& backend, bool preview)
        : source(std::make_shared<kit::ScriptedAdSource>())
    {
        app.environment.set("VEXO_BACKEND_URL", backend.baseURL());
        source->fill(kit::AdFormat::Interstitial, { "Interstitial headline" });
        kit::MobileAds::shared().setAdSource(source);
        app.launch();
        kit::UserDefaults::standard().setBool(preview, "should_show_preview");
    }
    // Clears the shared ad source so later tests start without it.
    ~InterstitialRoad() { kit::MobileAds::shared().setAdSource(nullptr); }

    // Uploads a picture with `searches` counted before it and waits for the next screen.
    bool search(int searches)
    {
        // The count before the upload decides whether an interstitial is loaded; the test below
        // uses 3 and 4.
        kit::UserDefaults::standard().setInteger(searches, "number_of_searches");
        app.mainScreen()->startUpload(test::TestJPEG::image(640, 480));
        // Returns whether either next screen appeared, leaving the one-second settle to the
        // caller's checks.
        const bool arrived = app.waitFor([&] {
            return std::dynamic_pointer_cast<ResultsViewController>(app.presented()) || std::dynamic_pointer_cast<ImagePreviewViewController>(app.presented());
        });
        app.app.loop.runFor(1);
        return arrived;
    }

    test::MainScreenApp app;
    std::shared_ptr<kit::ScriptedAdSource> source;
};

}

TEST(MainScreen, theInterstitialLoadsFromTheFourthSearchOnOnBothRoads)
{
    test::BackendProcess backend;
    for (const bool preview : { false, true }) {
        InterstitialRoad road(backend, preview);
        auto main = road.app.mainScreen();
        // Nothing loaded yet: showing does nothing.
        main->showInterstitialAd();
        road.app.app.loop.runFor(1);
        EXPECT_FALSE(road.app.presented()) << preview;

        struct Step {
            int searches;
            size_t requests;
        };
        // What counts is the searches before this one, whether the results count this one as
        // they open (no preview) or later (preview): none at 3, one from 4 on.
        for (const auto step : { Step { 3, 0 }, Step { 4, 1 } }) {
            ASSERT_TRUE(road.search(step.searches)) << preview << " " << step.searches;
            EXPECT_EQ(road.source->requestCount(kit::AdFormat::Interstitial), step.requests) << preview << " " << step.searches;
            EXPECT_EQ(main->interstitial != nullptr, step.requests > 0) << preview << " " << step.searches;
            // Dismissed without animation to return to the main screen before the next step. The
            // request count of 1 in the second step is cumulative, the first step having made
            // none.
            road.app.presented()->dismissViewControllerAnimated(false);
            road.app.app.loop.runFor(1);
        }
    }
}

TEST(MainScreen, theInterstitialIsShownOnceOnTheWayBackOnBothRoads)
{
    test::BackendProcess backend;
    for (const bool preview : { false, true }) {
        InterstitialRoad road(backend, preview);
        auto main = road.app.mainScreen();
        ASSERT_TRUE(road.search(4)) << preview;
        ASSERT_TRUE(main->interstitial) << preview;
        if (preview) {
            // The results cover the preview, which asks the main screen for the ad: it cannot
            // be shown there and stays for later.
            ASSERT_TRUE(road.app.automation.tap(kit::Automation::Query::identifier("preview.search")));
            auto previewScreen = std::dynamic_pointer_cast<ImagePreviewViewController>(road.app.presented());
            ASSERT_TRUE(road.app.waitFor([&] { return std::dynamic_pointer_cast<ResultsViewController>(previewScreen->presentedViewController()) != nullptr; }));
            road.app.app.loop.runFor(1);
            EXPECT_TRUE(main->interstitial);
        }
        ASSERT_TRUE(road.app.automation.tap(kit::Automation::Query::identifier("resultClose"))) << preview;
        // Closing the results brings the main screen back, and it shows the ad. The stored
        // interstitial is cleared as the ad is shown.
        ASSERT_TRUE(road.app.waitFor([&] { return road.app.automation.find(kit::Automation::Query::text("Interstitial headline")) != nullptr; })) << preview;
        EXPECT_FALSE(main->interstitial) << preview;
        road.app.app.loop.runFor(1);
        // The ad screen closes through its closeAd control, leaving nothing presented.
        ASSERT_TRUE(road.app.automation.tap(kit::Automation::Query::identifier("closeAd"))) << preview;
        road.app.app.loop.runFor(1);
        EXPECT_FALSE(road.app.presented()) << preview;
        // Used up once shown.
        main->showInterstitialAd();
        road.app.app.loop.runFor(1);
        EXPECT_FALSE(road.app.presented()) << preview;
    }
}

TEST(MainScreen, picture)
{
    test::MainScreenApp app;
    app.launch();
    app.app.loop.runFor(1);
    const auto png = kit::HeadlessRenderer::renderWindowPNG(*app.window());
    // Compares the rendered window with the stored main-screen reference image.
    EXPECT_TRUE(test::Snapshot::matchesReference(png, std::string(VEXO_TEST_SOURCE_DIR) + "/references/main-screen.png"));
}

TEST(MainScreen, aSuccessReplyWithoutAnAddressShowsTheFailureToastOnBothRoads)
{
    // The results would open with no page, hence no toolbar and no way back.
    test::ScriptedResponder backend;
    // Status 1 with a file name but no image address: on both roads the app must treat this reply
    // as a failure.
    backend.reply("/app/api/op/fetch.php", { .body = R"({"status":1,"fileName":"f"})" });
    for (const bool shouldShowPreview : { false, true }) {
        test::MainScreenApp app;
        app.environment.set("VEXO_BACKEND_URL", backend.baseURL());
        app.launch();
        kit::UserDefaults::standard().setBool(shouldShowPreview, "should_show_preview");
        // A small 64×48 picture is enough here, since the scripted reply ignores the upload's
        // content.
        app.mainScreen()->startUpload(test::TestJPEG::image(64, 48));
        const auto toast = kit::Automation::Query::text("Error processing image. Please try agian.");
        ASSERT_TRUE(app.waitFor([&] { return app.automation.find(toast) != nullptr; })) << shouldShowPreview;
        EXPECT_FALSE(app.presented()) << shouldShowPreview;
        EXPECT_FALSE(app.automation.find(kit::Automation::Query::text("Processing..."))) << shouldShowPreview;
    }
}

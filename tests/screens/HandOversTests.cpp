/*
 * Runs the app's main screen through MainScreenApp and checks how pictures and requests handed in
 * from outside start a search: files in the shared app-group inbox, quick actions, vexo: links and
 * an intent. HandOverRoad pairs a real backend process with a loopback server for the linked
 * picture and launches the app. Each test turns should_show_preview off after launch, so a taken
 * picture goes straight to an upload and the results screen. Tests read counts of backend POSTs
 * and picture downloads. Those that register RecordingMainScreen under the "ViewController" name
 * put vexo::ViewController back at the end.
 */
#include "app/SceneDelegate.h"
#include "intents/Intents.h"
#include "kit/foundation/AppPaths.h"
#include "kit/foundation/FileManager.h"
#include "kit/foundation/UserDefaults.h"
#include "kit/ui/ClassRegistry.h"
#include "kit/ui/PictureReader.h"
#include "kit/ui/Scene.h"
#include "screens/results/ResultsViewController.h"
#include "tests/screens/MainScreenApp.h"
#include "tests/support/BackendProcess.h"
#include "tests/support/ScriptedResponder.h"
#include "tests/support/TestJPEG.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

using namespace vexo;
using Query = kit::Automation::Query;

namespace {

// Returns the first connected scene's delegate, or null when no scene is connected or the delegate
// isn't a SceneDelegate.
std::shared_ptr<SceneDelegate> sceneDelegate()
{
    const auto scenes = kit::Application::shared().connectedScenes();
    return scenes.empty() ? nullptr : std::dynamic_pointer_cast<SceneDelegate>(scenes.front()->delegate());
}

// Appends "tmp" to the app-group container path. The optional is dereferenced unchecked, so the
// group must resolve in the test environment.
std::string inboxPath()
{
    return *kit::AppPaths::containerForApplicationGroup("group.app.vexo.Vexo") + "tmp";
}

// The main screen against a real backend, straight to the results, with a loopback server
// for the picture that links point at.
struct HandOverRoad : test::MainScreenApp {
    // The backend address is put into the environment before launch, and the linked JPEG is
    // scripted before any link can ask for it.
    HandOverRoad()
    {
        environment.set("VEXO_BACKEND_URL", backend.baseURL());
        downloads.reply("/linked.jpg", { 200, "image/jpeg", test::TestJPEG::make(64, 48, 2) });
        launch();
        kit::UserDefaults::standard().setBool(false, "should_show_preview");
    }

    // What another program does: it opens a "vexo:" link, whose scene rebuilds its root.
    void openLink() const
    {
        // The link carries the loopback picture's address as image_url, which the scene takes up
        // when it rebuilds its root.
        kit::Application::shared().deliverOpenURL(*kit::URL::fromString("vexo://search?image_url=" + downloads.baseURL() + "/linked.jpg"));
    }
    std::shared_ptr<ResultsViewController> results() const { return std::dynamic_pointer_cast<ResultsViewController>(presented()); }
    // Uploads are counted as POSTs to the backend's fetch endpoint.
    size_t uploads() const { return backend.count("POST", "/app/api/op/fetch.php"); }
    size_t linkDownloads() const { return downloads.requests("/linked.jpg").size(); }

    test::BackendProcess backend;
    test::ScriptedResponder downloads;
};

}

// The inbox holds a FIFO, a text file, a JPEG padded past PictureReader::maximumBytes and two
// valid JPEGs. Exactly one upload must happen, leaving four entries: the three passed over and
// whichever picture wasn't taken.
TEST(HandOvers, theInboxGivesItsFirstPictureAndPassesOverWhatIsNoPicture)
{
    test::BackendProcess backend;
    test::MainScreenApp app;
    app.environment.set("VEXO_BACKEND_URL", backend.baseURL());
    const auto inbox = inboxPath();
    ASSERT_TRUE(kit::FileManager::defaultManager().createDirectory(inbox, true, 0700));
    // A FIFO would block a reader for ever; it and the text file are passed over and stay.
    ASSERT_EQ(::mkfifo((inbox + "/a-pipe").c_str(), 0600), 0);
    std::ofstream(inbox + "/b-notes.txt") << "not a picture";
    const auto jpeg = test::TestJPEG::make(40, 30);
    // A picture with more bytes after it than the picture reader takes (sparse: no disk used).
    std::ofstream(inbox + "/b-padded.jpg", std::ios::binary) << jpeg;
    // truncate grows the file to maximumBytes + 1, one byte more than the reader takes, so this
    // picture is passed over.
    ASSERT_EQ(::truncate((inbox + "/b-padded.jpg").c_str(), static_cast<off_t>(kit::PictureReader::maximumBytes + 1)), 0);
    std::ofstream(inbox + "/c-one.jpg", std::ios::binary) << jpeg;
    std::ofstream(inbox + "/d-two.jpg", std::ios::binary) << jpeg;
    app.launch();
    kit::UserDefaults::standard().setBool(false, "should_show_preview");
    ASSERT_TRUE(app.waitFor([&] { return std::dynamic_pointer_cast<ResultsViewController>(app.presented()) != nullptr; }));
    EXPECT_EQ(backend.count("POST", "/app/api/op/fetch.php"), 1u);
    // Entries are sorted before checking. The a- and b- prefixes put the three passed-over entries
    // first and the remaining picture last.
    auto names = *kit::FileManager::defaultManager().contentsOfDirectory(inbox);
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names[0], "a-pipe");
    EXPECT_EQ(names[1], "b-notes.txt");
    EXPECT_EQ(names[2], "b-padded.jpg");
    // One of the two pictures was taken; the other waits for the next main screen.
    EXPECT_TRUE(names[3] == "c-one.jpg" || names[3] == "d-two.jpg") << names[3];
}

TEST(HandOvers, anEmptyOrMissingInboxStartsNothing)
{
    // Runs once with no inbox and once with an empty one. After a second of loop time, there must
    // be no presented screen and no "Processing..." text.
    for (const bool create : { false, true }) {
        test::MainScreenApp app;
        if (create) {
            ASSERT_TRUE(kit::FileManager::defaultManager().createDirectory(inboxPath(), true, 0700));
        }
        app.launch();
        kit::UserDefaults::standard().setBool(false, "should_show_preview");
        app.app.loop.runFor(1);
        EXPECT_FALSE(app.presented()) << create;
        EXPECT_FALSE(app.automation.find(Query::text("Processing..."))) << create;
    }
}

TEST(HandOvers, eachQuickActionStartsItsSourceOnce)
{
    struct Case {
        const char* type;
        std::vector<std::string> started;
        size_t lightHaptics;
    };
    // Each known type starts its source exactly once and clears quickActionType, and only the
    // camera fires a light haptic. A differently cased name and an unknown type start nothing.
    const Case cases[] = {
        { "take_a_picture", { "camera" }, 1 },
        { "select_from_gallery", { "photos" }, 0 },
        { "get_from_web", { "address:" }, 0 },
        { "paste_from_clipboard", { "clipboard" }, 0 },
        { "import_from_files", { "files" }, 0 },
        { "Take_A_Picture", {}, 0 },
        { "open_settings", {}, 0 },
    };
    for (const auto& c : cases) {
        test::MainScreenApp app;
        // RecordingMainScreen is registered under "ViewController" before launch, so the scene
        // builds it in place of the real screen.
        kit::ClassRegistry::shared().registerClass<test::RecordingMainScreen>("ViewController");
        app.launch();
        kit::UserDefaults::standard().setBool(false, "should_show_preview");
        // The started list is static and shared by every row, so it is cleared after each launch.
        test::RecordingMainScreen::started.clear();
        auto delegate = sceneDelegate();
        ASSERT_TRUE(delegate);
        delegate->quickActionType = c.type;
        delegate->resetRootViewController();
        app.app.loop.runFor(0.5);
        EXPECT_EQ(test::RecordingMainScreen::started, c.started) << c.type;
        EXPECT_EQ(app.app.backend->hapticCount(kit::ImpactFeedbackStyle::Light), c.lightHaptics) << c.type;
        EXPECT_EQ(delegate->quickActionType, "") << c.type;
        // A later rebuild does not start it again.
        delegate->resetRootViewController();
        app.app.loop.runFor(0.5);
        EXPECT_EQ(test::RecordingMainScreen::started, c.started) << c.type;
    }
    kit::ClassRegistry::shared().registerClass<vexo::ViewController>("ViewController");
}

TEST(HandOvers, aLinkWhoseDownloadFailsShowsTheToastOnce)
{
    test::MainScreenApp app;
    app.launch();
    kit::UserDefaults::standard().setBool(false, "should_show_preview");
    auto delegate = sceneDelegate();
    ASSERT_TRUE(delegate);
    // Nothing listens on the discard port.
    delegate->imageURLFromExternalApps = "http://127.0.0.1:9/picture.jpg";
    delegate->resetRootViewController();
    const auto toast = Query::text("There was an error processing the image.");
    ASSERT_TRUE(app.waitFor([&] { return app.automation.find(toast) != nullptr; }));
    // The link is cleared even though its download failed, and no results screen is presented.
    EXPECT_EQ(delegate->imageURLFromExternalApps, "");
    EXPECT_FALSE(app.presented());
}

TEST(HandOvers, aLinkThatComesWithAnInboxPictureWaitsForItsSearchThenHasItsOwn)
{
    HandOverRoad road;
    ASSERT_TRUE(kit::FileManager::defaultManager().createDirectory(inboxPath(), true, 0700));
    std::ofstream(inboxPath() + "/shared.jpg", std::ios::binary) << test::TestJPEG::make(40, 30);
    road.openLink();

    // The inbox picture first; the link waits while its search starts.
    ASSERT_TRUE(road.waitFor([&] { return road.results() != nullptr; }));
    road.app.loop.runFor(1);
    EXPECT_EQ(road.uploads(), 1u);
    EXPECT_EQ(road.linkDownloads(), 0u);
    EXPECT_TRUE(road.noAlertLeft());
    // Held weakly so the later wait can tell a new results screen from this one without keeping it
    // alive.
    std::weak_ptr<ResultsViewController> first = road.results();

    // Back on the main screen, the link has its own search.
    ASSERT_TRUE(road.automation.tap(Query::identifier("resultClose")));
    ASSERT_TRUE(road.waitFor([&] { return road.results() && road.results() != first.lock(); }));
    road.app.loop.runFor(1);
    EXPECT_EQ(road.uploads(), 2u);
    EXPECT_EQ(road.linkDownloads(), 1u);
    EXPECT_TRUE(road.noAlertLeft());
    EXPECT_EQ(sceneDelegate()->imageURLFromExternalApps, "");
}

TEST(HandOvers, aLinkThatArrivesDuringAnUploadWaitsForItToEnd)
{
    HandOverRoad road;
    // The upload stays under way until the backend answers again.
    road.backend.pause();
    road.mainScreen()->startUpload(test::TestJPEG::image(640, 480));
    // Waits until the progress alert is on screen, so the link arrives while the upload is still
    // under way.
    ASSERT_TRUE(road.waitFor([&] { return progressAlert() && progressAlert()->isAppeared(); }));
    road.openLink();
    road.app.loop.runFor(2);
    // A new main screen, whose link waits: nothing fetched, no second alert.
    EXPECT_EQ(road.linkDownloads(), 0u);
    EXPECT_FALSE(road.automation.find(Query::text("Fetching...")));

    road.backend.resume();
    ASSERT_TRUE(road.waitFor([&] { return road.results() != nullptr; }));
    road.app.loop.runFor(1);
    EXPECT_EQ(road.uploads(), 2u);
    EXPECT_EQ(road.linkDownloads(), 1u);
    EXPECT_TRUE(road.noAlertLeft());
    // The results are the link's: the earlier upload, whose screen went with the old root,
    // was removed when the link's search began.
    EXPECT_TRUE(road.backend.waitForCount("POST", "/app/api/op/remove.php", 1));
}

// A second scene is connected. Performing the camera intent must start the camera once in each
// window's main screen and clear each delegate's quickActionType.
TEST(HandOvers, anIntentWithTwoWindowsStartsTheCameraOnceInEach)
{
    test::MainScreenApp app;
    kit::ClassRegistry::shared().registerClass<test::RecordingMainScreen>("ViewController");
    app.launch();
    kit::Application::shared().connectScene({});
    app.app.loop.runFor(0.5);
    const auto scenes = kit::Application::shared().connectedScenes();
    ASSERT_EQ(scenes.size(), 2u);

    vexo::SearchWithCameraIntent().perform();
    app.app.loop.runFor(1);
    for (const auto& scene : scenes) {
        auto delegate = std::dynamic_pointer_cast<SceneDelegate>(scene->delegate());
        ASSERT_TRUE(delegate && delegate->window);
        auto navigation = std::dynamic_pointer_cast<kit::NavigationController>(delegate->window->rootViewController());
        ASSERT_TRUE(navigation);
        // The main screen is the first controller on the navigation stack; startedHere belongs to
        // each instance, unlike the static started list.
        auto main = std::dynamic_pointer_cast<test::RecordingMainScreen>(navigation->viewControllers().front());
        ASSERT_TRUE(main);
        EXPECT_EQ(main->startedHere, std::vector<std::string> { "camera" });
        EXPECT_EQ(delegate->quickActionType, "");
    }
    kit::ClassRegistry::shared().registerClass<vexo::ViewController>("ViewController");
}

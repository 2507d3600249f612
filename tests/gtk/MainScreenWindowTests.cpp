#include "kit/foundation/UserDefaults.h"
#include "kit/graphics/Image.h"
#include "kit/gtk/CameraPicker.h"
#include "kit/ui/AlertController.h"
#include "kit/ui/Application.h"
#include "kit/ui/BarButtonItem.h"
#include "kit/ui/CaptureDevice.h"
#include "kit/ui/ImagePickerController.h"
#include "kit/ui/NavigationController.h"
#include "kit/ui/TableView.h"
#include "kit/ui/Window.h"
#include "screens/main/ViewController.h"
#include "screens/preview/ImagePreviewViewController.h"
#include "screens/settings/SettingsPopupViewController.h"
#include "tests/gtk/GtkTestApp.h"
#include "tests/support/BackendProcess.h"
#include "tests/support/MainLoop.h"
#include "tests/support/ScriptedResponder.h"
#include "tests/support/TestJPEG.h"
#include "ui/Extensions.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <fstream>

using vexo::test::GtkTestApp;

namespace {

kit::Point centreOf(const kit::View& view)
{
    return view.convertPointToView({ view.bounds().midX(), view.bounds().midY() }, nullptr);
}

std::shared_ptr<vexo::ViewController> mainScreen()
{
    auto navigation = std::dynamic_pointer_cast<kit::NavigationController>(GtkTestApp::shared().window()->rootViewController());
    return navigation ? std::dynamic_pointer_cast<vexo::ViewController>(navigation->viewControllers().front()) : nullptr;
}

}

TEST(MainScreenWindow, theWindowShowsTheMainScreenAndClicksReachIt)
{
    auto& app = GtkTestApp::shared();
    app.launch();
    auto main = mainScreen();
    ASSERT_TRUE(main);
    auto window = app.window();
    ASSERT_TRUE(GtkTestApp::iterateUntil([&] { return main->isViewLoaded() && main->view()->window() == window.get(); }));
    // The camera row: the other rows open the desktop's file chooser, a window of its own.
    auto row = GtkTestApp::findView(window, "Take a photo");
    ASSERT_TRUE(row);
    EXPECT_TRUE(GtkTestApp::findView(window, "Select from gallery"));

    // A click on a row goes through the window's own hit-testing to the table and the screen.
    ASSERT_TRUE(app.click(centreOf(*row)));
    auto table = main->tableViewActions.lock();
    ASSERT_TRUE(table);
    EXPECT_TRUE(GtkTestApp::iterateUntil([&] { return table->indexPathForSelectedRow() == kit::IndexPath { 0, 0 }; }));

    // The row asks for camera access: with a camera this process can open, or none at all,
    // the camera picker, cancelled here; with cameras that refuse it, the access alert.
    if (kit::Application::shared().backend().cameraAuthorizationStatus() == kit::AuthorizationStatus::Authorized) {
        EXPECT_TRUE(GtkTestApp::iterateUntil([&] { return std::dynamic_pointer_cast<kit::ImagePickerController>(main->presentedViewController()) && kit::gtk::CameraPicker::current(); }));
        kit::gtk::CameraPicker::cancelCurrent();
    } else {
        std::shared_ptr<kit::AlertController> alert;
        ASSERT_TRUE(GtkTestApp::iterateUntil([&] {
            alert = std::dynamic_pointer_cast<kit::AlertController>(main->presentedViewController());
            return alert && alert->isAppeared();
        }));
        EXPECT_EQ(alert->alertTitle(), "Camera Access Needed");
        bool closed = false;
        main->dismissViewControllerAnimated(true, [&] { closed = true; });
        EXPECT_TRUE(GtkTestApp::iterateUntil([&] { return closed; }));
    }
    EXPECT_TRUE(GtkTestApp::iterateUntil([&] { return !main->presentedViewController(); }));

    // A click on the settings button opens the settings popover over the main screen.
    auto settings = main->navigationItem().rightBarButtonItems.front()->shownView();
    ASSERT_TRUE(settings);
    ASSERT_TRUE(app.click(centreOf(*settings)));
    std::shared_ptr<kit::ViewController> popover;
    EXPECT_TRUE(GtkTestApp::iterateUntil([&] {
        popover = std::dynamic_pointer_cast<vexo::SettingsPopupViewController>(main->presentedViewController());
        return popover && popover->isAppeared();
    }));
    // Leave the window as it was for the tests that follow in this process.
    bool dismissed = false;
    main->dismissViewControllerAnimated(true, [&] { dismissed = true; });
    EXPECT_TRUE(GtkTestApp::iterateUntil([&] { return dismissed; }));
    table->deselectRowAtIndexPath({ 0, 0 }, false);
    app.settle();
}

// A quick double click on "Paste from clipboard", with what another program copied: one search,
// one upload to the real backend, the preview on screen and no alert left over it.
TEST(MainScreenWindow, aDoubleClickOnPasteStartsOneSearch)
{
    auto& app = GtkTestApp::shared();
    app.launch();
    auto main = mainScreen();
    ASSERT_TRUE(main);
    ASSERT_TRUE(GtkTestApp::iterateUntil([&] { return main->isViewLoaded() && main->view()->window() == app.window().get(); }));
    vexo::test::BackendProcess backend;
    vexo::test::ScriptedResponder downloads;
    const auto jpeg = vexo::test::TestJPEG::make(64, 48);
    downloads.reply("/picture.jpg", { 200, "image/jpeg", jpeg });
    vexo::test::ScopedEnvironment environment;
    environment.set("VEXO_BACKEND_URL", backend.baseURL());
    // The road the first-run defaults set.
    kit::UserDefaults::standard().setBool(true, "should_show_preview");

    const std::string png = app.home() + "/copied.png";
    const auto bytes = *vexo::test::TestJPEG::image(64, 48)->pngData();
    std::ofstream(png, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    const std::string list = app.home() + "/copied-uris.txt";
    std::ofstream(list) << downloads.baseURL() << "/picture.jpg\r\n";
    struct Case {
        const char* copied;
        const char* type;
        const std::string* file;
        size_t downloads;
    };
    const Case cases[] = { { "a picture", "image/png", &png, 0 }, { "an address", "text/uri-list", &list, 1 } };
    size_t uploads = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.copied);
        ASSERT_TRUE(GtkTestApp::runProgram({ "xclip", "-selection", "clipboard", "-t", c.type, "-i", *c.file }, 30, false));
        GdkClipboard* clipboard = gdk_display_get_clipboard(gdk_display_get_default());
        ASSERT_TRUE(GtkTestApp::iterateUntil([&] { return !gdk_clipboard_is_local(clipboard) && gdk_content_formats_contain_mime_type(gdk_clipboard_get_formats(clipboard), c.type); }, 5));
        app.settle();

        auto row = GtkTestApp::findView(app.window(), "Paste from clipboard");
        ASSERT_TRUE(row);
        ASSERT_TRUE(app.doubleClick(centreOf(*row)));
        std::shared_ptr<vexo::ImagePreviewViewController> preview;
        ASSERT_TRUE(GtkTestApp::iterateUntil([&] {
            preview = std::dynamic_pointer_cast<vexo::ImagePreviewViewController>(main->presentedViewController());
            return preview && preview->isAppeared();
        }, 30));
        app.settle();
        EXPECT_EQ(backend.count("POST", "/app/api/op/fetch.php"), ++uploads);
        EXPECT_EQ(downloads.requests("/picture.jpg").size(), c.downloads);
        EXPECT_FALSE(preview->presentedViewController());
        auto alert = vexo::progressAlert();
        EXPECT_TRUE(alert && !alert->presentingViewController());

        // Leave the window as it was: closing the preview removes the upload.
        main->dismissViewControllerAnimated(true);
        ASSERT_TRUE(GtkTestApp::iterateUntil([&] { return !main->presentedViewController(); }));
        ASSERT_TRUE(backend.waitForCount("POST", "/app/api/op/remove.php", uploads));
        if (auto table = main->tableViewActions.lock())
            table->deselectRowAtIndexPath({ 0, 4 }, false);
        app.settle();
    }
    kit::UserDefaults::standard().removeObjectForKey("should_show_preview");
}

/*
 * Drives the app's main screen in a real GTK window through the shared GtkTestApp: each test
 * launches it, finds views by their visible text, clicks, double-clicks, types or presses keys,
 * and then turns the main loop with iterateUntil until the expected controller is presented and
 * has appeared. All tests share one process and one window. Each therefore ends by dismissing what
 * it presented, deselecting the rows it touched and settling, so the next test starts from the
 * bare main screen. The helpers at the top turn a view's centre into the point the click calls
 * take and find the main screen under the root navigation controller.
 */
#include "kit/foundation/UserDefaults.h"
#include "kit/graphics/Image.h"
#include "kit/gtk/CameraPicker.h"
#include "kit/gtk/MirrorWidget.h"
#include "kit/gtk/NativeHost.h"
#include "kit/gtk/WindowMirror.h"
#include "kit/ui/AlertController.h"
#include "kit/ui/Application.h"
#include "kit/ui/BarButtonItem.h"
#include "kit/ui/CaptureDevice.h"
#include "kit/ui/ImagePickerController.h"
#include "kit/ui/NavigationController.h"
#include "kit/ui/TableView.h"
#include "kit/ui/TextField.h"
#include "kit/ui/Window.h"
#include "kit/web/SafariViewController.h"
#include "screens/main/ViewController.h"
#include "screens/preview/ImagePreviewViewController.h"
#include "screens/settings/SettingsPopupViewController.h"
#include "tests/gtk/GtkTestApp.h"
#include "tests/support/BackendProcess.h"
#include "tests/support/MainLoop.h"
#include "tests/support/ScriptedResponder.h"
#include "tests/support/TestJPEG.h"
#include "ui/Extensions.h"
#include "ui/Toast.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <fstream>

using vexo::test::GtkTestApp;

namespace {

// Converts the middle of the view's bounds against no target view. This gives a point in the same
// space app.click and app.doubleClick take.
kit::Point centreOf(const kit::View& view)
{
    return view.convertPointToView({ view.bounds().midX(), view.bounds().midY() }, nullptr);
}

// tableViewActions is held weakly: lock yields null once the table no longer exists.
std::shared_ptr<kit::TableView> table(const std::shared_ptr<vexo::ViewController>& main)
{
    return main->tableViewActions.lock();
}

// The root must be a NavigationController and the main screen is its first controller. The result
// is null when the root is something else or the first controller is not a vexo::ViewController.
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
    // The launch alone does not prove the screen is loaded and attached to this window, so the
    // test waits for both before looking for rows.
    ASSERT_TRUE(GtkTestApp::iterateUntil([&] { return main->isViewLoaded() && main->view()->window() == window.get(); }));
    // The camera row: the other rows open the desktop's file chooser, a window of its own.
    auto row = GtkTestApp::findView(window, "Take a photo");
    ASSERT_TRUE(row);
    EXPECT_TRUE(GtkTestApp::findView(window, "Select from gallery"));

    // A click on a row goes through the window's own hit-testing to the table and the screen.
    ASSERT_TRUE(app.click(centreOf(*row)));
    auto table = main->tableViewActions.lock();
    ASSERT_TRUE(table);
    // Selection arrives through event processing, not at once. Index path {0, 0} is the first row
    // of the first section, the camera row clicked above.
    EXPECT_TRUE(GtkTestApp::iterateUntil([&] { return table->indexPathForSelectedRow() == kit::IndexPath { 0, 0 }; }));

    // The row asks for camera access: with a camera this process can open, or none at all,
    // the camera picker, cancelled here; with cameras that refuse it, the access alert.
    if (kit::Application::shared().backend().cameraAuthorizationStatus() == kit::AuthorizationStatus::Authorized) {
        // The picker counts as shown only when an ImagePickerController is presented and the
        // native CameraPicker has a current instance.
        EXPECT_TRUE(GtkTestApp::iterateUntil([&] { return std::dynamic_pointer_cast<kit::ImagePickerController>(main->presentedViewController()) && kit::gtk::CameraPicker::current(); }));
        // Cancelling the native picker is what lets the wait below see nothing presented.
        kit::gtk::CameraPicker::cancelCurrent();
    } else {
        std::shared_ptr<kit::AlertController> alert;
        ASSERT_TRUE(GtkTestApp::iterateUntil([&] {
            alert = std::dynamic_pointer_cast<kit::AlertController>(main->presentedViewController());
            return alert && alert->isAppeared();
        }));
        EXPECT_EQ(alert->alertTitle(), "Camera Access Needed");
        bool closed = false;
        // The access alert is closed from the main screen rather than through one of its buttons;
        // the completion flag proves the dismissal finished.
        main->dismissViewControllerAnimated(true, [&] { closed = true; });
        EXPECT_TRUE(GtkTestApp::iterateUntil([&] { return closed; }));
    }
    // Both branches must leave nothing presented before the settings button is clicked.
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
    // Dismissed from the main screen, animated, with a flag to wait on, the same way the access
    // alert is closed.
    main->dismissViewControllerAnimated(true, [&] { dismissed = true; });
    EXPECT_TRUE(GtkTestApp::iterateUntil([&] { return dismissed; }));
    // The camera row stays selected after the click; deselecting it leaves the table as later
    // tests expect it.
    table->deselectRowAtIndexPath({ 0, 0 }, false);
    // settle lets the pending animations and layout finish before the next test begins.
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
    // The real backend takes the upload, while the scripted responder serves the picture the
    // copied address points at.
    vexo::test::BackendProcess backend;
    vexo::test::ScriptedResponder downloads;
    const auto jpeg = vexo::test::TestJPEG::make(64, 48);
    // Only the address case downloads this picture; the picture case pastes image bytes directly.
    downloads.reply("/picture.jpg", { 200, "image/jpeg", jpeg });
    vexo::test::ScopedEnvironment environment;
    // ScopedEnvironment restores the variable when the test ends, so other tests keep their own
    // backend address.
    environment.set("VEXO_BACKEND_URL", backend.baseURL());
    // The road the first-run defaults set.
    kit::UserDefaults::standard().setBool(true, "should_show_preview");

    // Two clipboard payloads are written into the app's home: a PNG made from the test image, and
    // a one-line URI list naming the responder's picture.
    const std::string png = app.home() + "/copied.png";
    const auto bytes = *vexo::test::TestJPEG::image(64, 48)->pngData();
    std::ofstream(png, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    const std::string list = app.home() + "/copied-uris.txt";
    // text/uri-list lines end in CR LF, as that format defines.
    std::ofstream(list) << downloads.baseURL() << "/picture.jpg\r\n";
    struct Case {
        const char* copied;
        const char* type;
        const std::string* file;
        // The number of requests for /picture.jpg this case must cause: 0 for pasted image bytes,
        // 1 for a pasted address.
        size_t downloads;
    };
    const Case cases[] = { { "a picture", "image/png", &png, 0 }, { "an address", "text/uri-list", &list, 1 } };
    // The backend counts uploads across both cases, so this grows by one per case: 1 after the
    // picture, 2 after the address.
    size_t uploads = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.copied);
        // xclip, a separate program, takes the clipboard and serves the file as the given type;
        // the last argument turns off a check on the run's outcome.
        ASSERT_TRUE(GtkTestApp::runProgram({ "xclip", "-selection", "clipboard", "-t", c.type, "-i", *c.file }, 30, false));
        GdkClipboard* clipboard = gdk_display_get_clipboard(gdk_display_get_default());
        // The clipboard is ready only once GDK sees it as owned by another process and offering
        // the type just copied. The wait is limited to 5 seconds.
        ASSERT_TRUE(GtkTestApp::iterateUntil([&] { return !gdk_clipboard_is_local(clipboard) && gdk_content_formats_contain_mime_type(gdk_clipboard_get_formats(clipboard), c.type); }, 5));
        app.settle();

        auto row = GtkTestApp::findView(app.window(), "Paste from clipboard");
        ASSERT_TRUE(row);
        // Two clicks in quick succession on the same row; the counts below require that they start
        // only one search.
        ASSERT_TRUE(app.doubleClick(centreOf(*row)));
        std::shared_ptr<vexo::ImagePreviewViewController> preview;
        ASSERT_TRUE(GtkTestApp::iterateUntil([&] {
            preview = std::dynamic_pointer_cast<vexo::ImagePreviewViewController>(main->presentedViewController());
            return preview && preview->isAppeared();
        }, 30));
        app.settle();
        // The pre-increment makes the expected count 1 in the first case and 2 in the second.
        EXPECT_EQ(backend.count("POST", "/app/api/op/fetch.php"), ++uploads);
        EXPECT_EQ(downloads.requests("/picture.jpg").size(), c.downloads);
        // An alert left over the preview would be presented by it.
        EXPECT_FALSE(preview->presentedViewController());
        auto alert = vexo::progressAlert();
        // The progress alert object may still exist but must not be presented by anything.
        EXPECT_TRUE(alert && !alert->presentingViewController());

        // Leave the window as it was: closing the preview removes the upload.
        main->dismissViewControllerAnimated(true);
        ASSERT_TRUE(GtkTestApp::iterateUntil([&] { return !main->presentedViewController(); }));
        // The backend must see as many removals as uploads before the next case, so the next
        // case's upload count starts from a clean state.
        ASSERT_TRUE(backend.waitForCount("POST", "/app/api/op/remove.php", uploads));
        if (auto table = main->tableViewActions.lock())
            table->deselectRowAtIndexPath({ 0, 4 }, false);
        app.settle();
    }
    // Removes the key this test set, so later tests see the default again.
    kit::UserDefaults::standard().removeObjectForKey("should_show_preview");
}

namespace {

// The alert the main screen shows in front, once it has appeared.
std::shared_ptr<kit::AlertController> shownAlert(const std::shared_ptr<kit::ViewController>& presenter)
{
    // iterateUntil's result is ignored; the return line checks the alert again, so a timeout gives
    // null rather than an alert that has not appeared.
    std::shared_ptr<kit::AlertController> alert;
    GtkTestApp::iterateUntil([&] {
        alert = std::dynamic_pointer_cast<kit::AlertController>(presenter->presentedViewController());
        return alert && alert->isAppeared();
    });
    return alert && alert->isAppeared() ? alert : nullptr;
}

}

// Clicks "Get from web", types into the alert's field without clicking it, and checks that Return
// submits and Escape cancels.
TEST(MainScreenWindow, theAddressAlertTakesTypingAtOnceAndAnswersReturnAndEscape)
{
    auto& app = GtkTestApp::shared();
    app.launch();
    auto main = mainScreen();
    ASSERT_TRUE(main);
    auto row = GtkTestApp::findView(app.window(), "Get from web");
    ASSERT_TRUE(row);
    ASSERT_TRUE(app.click(centreOf(*row)));
    auto alert = shownAlert(main);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->alertTitle(), "Enter Image URL");

    // No click on the field: it has the keyboard as soon as the alert shows.
    auto field = alert->textFields().front();
    // mirrorOf finds the GTK widget mirroring the kit text field; its native host holds the real
    // GTK widget whose keyboard focus is checked.
    auto* mirror = GtkTestApp::mirrorOf(app.mirror().rootWidget(), *field);
    ASSERT_TRUE(mirror);
    auto* entry = kit::gtk::MirrorWidget::nativeHost(mirror)->widget();
    // Focus has to arrive without any click, since the test clicks nothing between the row and the
    // typing.
    EXPECT_TRUE(GtkTestApp::iterateUntil([&] { return gtk_widget_has_focus(entry); }));
    // The typed text goes to whichever widget has focus, so it reaching the field confirms the
    // focus check above.
    ASSERT_TRUE(app.type("not an address"));
    EXPECT_TRUE(GtkTestApp::iterateUntil([&] { return field->text() == "not an address"; })) << field->text();

    // Return fetches: the address is refused and the alert asks again.
    ASSERT_TRUE(app.pressKey("Vexo", "Return"));
    EXPECT_TRUE(GtkTestApp::iterateUntil([&] {
        auto again = std::dynamic_pointer_cast<kit::AlertController>(main->presentedViewController());
        // The refusal is a new alert (again != alert) carrying the validation message, not the
        // first alert left open.
        return again && again != alert && again->isAppeared() && again->message() == "Please enter a valid URL for image.";
    }));
    // Escape cancels it.
    ASSERT_TRUE(app.pressKey("Vexo", "Escape"));
    EXPECT_TRUE(GtkTestApp::iterateUntil([&] { return !main->presentedViewController(); }));
    // The row clicked at the start may still be selected, so whatever row is selected is cleared.
    if (const auto selected = table(main)->indexPathForSelectedRow())
        table(main)->deselectRowAtIndexPath(*selected, false);
    app.settle();
}

// Opens the settings popover, opens its erase confirmation, then checks that each Escape closes
// only the frontmost of the two.
TEST(MainScreenWindow, escapeBacksOutOfTheEraseQuestionThenClosesTheSettings)
{
    auto& app = GtkTestApp::shared();
    app.launch();
    auto main = mainScreen();
    ASSERT_TRUE(main);
    auto settings = main->navigationItem().rightBarButtonItems.front()->shownView();
    ASSERT_TRUE(settings);
    ASSERT_TRUE(app.click(centreOf(*settings)));
    std::shared_ptr<vexo::SettingsPopupViewController> popup;
    ASSERT_TRUE(GtkTestApp::iterateUntil([&] {
        popup = std::dynamic_pointer_cast<vexo::SettingsPopupViewController>(main->presentedViewController());
        return popup && popup->isAppeared();
    }));
    // Lets the popover finish laying out before its row is looked up and clicked.
    app.settle();
    auto row = GtkTestApp::findView(popup->view(), "Erase Search History");
    ASSERT_TRUE(row);
    ASSERT_TRUE(app.click(centreOf(*row)));
    // The confirmation is presented by the popover, not by the main screen, so the wait watches
    // the popover.
    auto alert = shownAlert(popup);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->alertTitle(), "Clear History");

    ASSERT_TRUE(app.pressKey("Vexo", "Escape"));
    EXPECT_TRUE(GtkTestApp::iterateUntil([&] { return !popup->presentedViewController(); }));
    app.settle();
    // After the first Escape the popover must still be the main screen's presented controller.
    EXPECT_EQ(main->presentedViewController(), popup);
    ASSERT_TRUE(app.pressKey("Vexo", "Escape"));
    EXPECT_TRUE(GtkTestApp::iterateUntil([&] { return !main->presentedViewController(); }));
    app.settle();
}

// The desktop here names no default browser; the policy pages show in the app's own browser all
// the same, since web addresses can always be opened.
TEST(MainScreenWindow, thePolicyPagesShowInTheAppsOwnBrowserWithoutADefaultBrowser)
{
    auto& app = GtkTestApp::shared();
    app.launch();
    auto main = mainScreen();
    ASSERT_TRUE(main);
    // Both web schemes must be openable even with no default browser set on this desktop.
    EXPECT_TRUE(kit::Application::shared().canOpenURL(*kit::URL::fromString("https://example.com/")));
    EXPECT_TRUE(kit::Application::shared().canOpenURL(*kit::URL::fromString("http://example.com/")));
    // Each settings title paired with the path the in-app browser must open.
    const std::pair<const char*, const char*> pages[] = { { "Privacy Policy", "/docs/privacy.html" }, { "Terms of Service", "/docs/terms.html" } };
    for (const auto& [title, path] : pages) {
        SCOPED_TRACE(title);
        // Called directly with the title, without opening the settings popover.
        main->getDataFromSettings(title);
        std::shared_ptr<kit::SafariViewController> browser;
        ASSERT_TRUE(GtkTestApp::iterateUntil([&] {
            browser = std::dynamic_pointer_cast<kit::SafariViewController>(main->presentedViewController());
            return browser && browser->isAppeared();
        }));
        // Only the path is compared, so the host the pages are served from does not matter here.
        EXPECT_EQ(browser->url().path(), path);
        bool dismissed = false;
        // Dismissed without animation; the flag confirms the browser closed before the next page
        // is asked for.
        main->dismissViewControllerAnimated(false, [&] { dismissed = true; });
        EXPECT_TRUE(GtkTestApp::iterateUntil([&] { return dismissed; }));
        app.settle();
    }
}

// "Clear Cache" leaves the settings open and shows its toast on the main screen, under the
// popover in the view tree: in the window it is drawn over the popover all the same.
TEST(MainScreenWindow, theSettingsToastsShowOverTheOpenSettings)
{
    auto& app = GtkTestApp::shared();
    app.launch();
    auto main = mainScreen();
    ASSERT_TRUE(main);
    // The segue opens the settings directly, with no click on the bar button.
    main->performSegue("displaySettings", nullptr);
    std::shared_ptr<vexo::SettingsPopupViewController> popup;
    ASSERT_TRUE(GtkTestApp::iterateUntil([&] {
        popup = std::dynamic_pointer_cast<vexo::SettingsPopupViewController>(main->presentedViewController());
        return popup && popup->isAppeared();
    }));
    main->getDataFromSettings("Clear Cache");
    std::shared_ptr<kit::View> message;
    ASSERT_TRUE(GtkTestApp::iterateUntil([&] {
        message = GtkTestApp::findView(main->view(), "Temporary data and cache have been cleared.");
        // The found view is the label; its superview is the toast, which has finished fading in
        // once its alpha is 1.
        return message && message->superview()->alpha() == 1;
    }));
    app.settle();
    auto toast = message->superview();
    // Both rectangles are converted against no view, so they share the space of the screenshot
    // coordinates once scaled.
    const kit::Rect frame = toast->convertRectToView(toast->bounds(), nullptr);
    const kit::Rect box = popup->view()->convertRectToView(popup->view()->bounds(), nullptr);
    // If the popover's box ends above the toast's top, the two do not overlap and the pixel check
    // would prove nothing.
    ASSERT_GT(box.maxY(), frame.minY()) << "the popover no longer reaches the toast: nothing to show";

    // The toast's dark background just inside its left edge, where the popover's light table lies.
    const auto picture = app.screenshot();
    const int scale = app.scale();
    // Byte offset of the RGBA pixel 3 points inside the toast's left edge at its vertical middle.
    // For example, with scale 2, midY 100 and minX 20 it is row 200, column 46, so (200 × width +
    // 46) × 4.
    const auto* pixel = &picture.rgba[(static_cast<size_t>((frame.midY()) * scale) * picture.width + static_cast<size_t>((frame.minX() + 3) * scale)) * 4];
    // Below 300 for the sum means a channel average under 100: the toast's dark background, not
    // the light table under it.
    EXPECT_LT(pixel[0] + pixel[1] + pixel[2], 3 * 100) << int(pixel[0]) << " " << int(pixel[1]) << " " << int(pixel[2]);

    // The toast and the popover are both removed, so the next test starts with neither on screen.
    vexo::dismissAllToasts(*main->view(), true, true);
    bool dismissed = false;
    main->dismissViewControllerAnimated(false, [&] { dismissed = true; });
    EXPECT_TRUE(GtkTestApp::iterateUntil([&] { return dismissed; }));
    app.settle();
}

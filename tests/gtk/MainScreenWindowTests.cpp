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
#include "screens/settings/SettingsPopupViewController.h"
#include "tests/gtk/GtkTestApp.h"

#include <gtest/gtest.h>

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

#include "kit/foundation/UserDefaults.h"
#include "kit/graphics/Image.h"
#include "kit/gtk/CameraPicker.h"
#include "kit/ui/Application.h"
#include "kit/ui/ImagePickerController.h"
#include "kit/ui/NavigationController.h"
#include "kit/ui/TableView.h"
#include "kit/ui/Window.h"
#include "screens/main/ViewController.h"
#include "tests/gtk/GtkTestApp.h"
#include "tests/support/BackendProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

using kit::gtk::CameraPicker;
using vexo::test::GtkTestApp;

namespace {

constexpr const char* uploadPath = "/app/api/op/fetch.php";

std::shared_ptr<kit::NavigationController> navigation()
{
    return std::dynamic_pointer_cast<kit::NavigationController>(GtkTestApp::shared().window()->rootViewController());
}

std::shared_ptr<vexo::ViewController> mainScreen()
{
    auto controller = navigation();
    return controller ? std::dynamic_pointer_cast<vexo::ViewController>(controller->viewControllers().front()) : nullptr;
}

std::set<std::string> cameraFolders()
{
    std::set<std::string> folders;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(g_get_tmp_dir(), error)) {
        if (entry.path().filename().string().rfind("vexo-camera-", 0) == 0)
            folders.insert(entry.path().string());
    }
    return folders;
}

// The camera row of the main screen, clicked through the X server, with the camera source
// given; the row is deselected again when the test ends.
class GtkCamera : public testing::Test {
protected:
    void SetUp() override
    {
        GtkTestApp::shared().launch();
        main = mainScreen();
        ASSERT_TRUE(main);
        auto window = GtkTestApp::shared().window();
        ASSERT_TRUE(GtkTestApp::iterateUntil([&] { return main->isViewLoaded() && main->view()->window() == window.get() && !main->presentedViewController(); }));
    }

    void TearDown() override
    {
        CameraPicker::cancelCurrent();
        if (main && main->presentedViewController())
            main->dismissViewControllerAnimated(false);
        if (auto controller = navigation())
            controller->popToRootViewControllerAnimated(false);
        if (auto table = main ? main->tableViewActions.lock() : nullptr)
            table->deselectRowAtIndexPath({ 0, 0 }, false);
        EXPECT_TRUE(GtkTestApp::iterateUntil([] { return CameraPicker::livePipelineCount() == 0; }));
        ::unsetenv("VEXO_CAMERA_SOURCE");
        GtkTestApp::shared().settle();
    }

    void openCamera(const char* source)
    {
        ::setenv("VEXO_CAMERA_SOURCE", source, 1);
        EXPECT_EQ(kit::Application::shared().backend().cameraAuthorizationStatus(), kit::AuthorizationStatus::Authorized);
        auto row = GtkTestApp::findView(GtkTestApp::shared().window(), "Take a photo");
        ASSERT_TRUE(row);
        // A point of the row not clicked before: xdotool waits for a pointer move that never
        // comes when the pointer is already where it is sent.
        static int clicks = 0;
        const kit::Point point { row->bounds().midX() + 8 * (clicks++ % 8), row->bounds().midY() };
        ASSERT_TRUE(GtkTestApp::shared().click(row->convertPointToView(point, nullptr)));
        ASSERT_TRUE(GtkTestApp::iterateUntil([&] { return CameraPicker::current() && std::dynamic_pointer_cast<kit::ImagePickerController>(main->presentedViewController()); }));
        EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(CameraPicker::current()->window())));
    }

    std::shared_ptr<vexo::ViewController> main;
};

}

TEST_F(GtkCamera, theTestPatternShowsLiveAndTakePhotoUploadsTheFrame)
{
    vexo::test::BackendProcess backend;
    ::setenv("VEXO_BACKEND_URL", backend.baseURL().c_str(), 1);
    kit::UserDefaults::standard().setBool(true, "should_show_preview");
    const auto foldersBefore = cameraFolders();

    openCamera("videotestsrc");
    auto* picker = CameraPicker::current();
    ASSERT_TRUE(GtkTestApp::iterateUntil([&] { return picker->showsPreview(); }));
    EXPECT_FALSE(picker->showsNoCameraMessage());
    EXPECT_EQ(CameraPicker::livePipelineCount(), 1u);
    EXPECT_TRUE(gtk_widget_is_sensitive(GTK_WIDGET(picker->takePhotoButton())));

    // Activated as the keyboard does; the button answers after its press animation.
    gtk_widget_activate(GTK_WIDGET(picker->takePhotoButton()));
    // The picker window and its pipeline go; the photo reaches the real backend, the camera
    // picker is dismissed and the flow goes on to the preview screen.
    EXPECT_TRUE(GtkTestApp::iterateUntil([] { return !CameraPicker::current(); }));
    EXPECT_TRUE(GtkTestApp::iterateUntil([&] { return backend.count("POST", uploadPath) >= 1; }, 30));
    EXPECT_TRUE(GtkTestApp::iterateUntil([&] {
        auto presented = main->presentedViewController();
        return presented && std::string_view(presented->typeName()) == "ImagePreviewViewController";
    }, 30));
    EXPECT_TRUE(GtkTestApp::iterateUntil([] { return CameraPicker::livePipelineCount() == 0; }));
    // The photo's temporary file went once the picker had read it.
    EXPECT_EQ(cameraFolders(), foldersBefore);

    // What was uploaded is the pattern's frame: 320 x 240, and its second bar yellow (red
    // and green, no blue), so the channels arrived in order.
    std::vector<std::filesystem::path> uploads;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(backend.dataDir() + "/uploads")) {
        if (entry.is_regular_file())
            uploads.push_back(entry.path());
    }
    ASSERT_EQ(uploads.size(), 1u);
    auto image = kit::Image::fromFile(uploads.front());
    ASSERT_TRUE(image);
    auto bitmap = image->bitmap();
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->width, 320);
    EXPECT_EQ(bitmap->height, 240);
    const size_t yellow = (size_t(20) * bitmap->width + 320 * 3 / 14) * 4;
    ASSERT_LT(yellow + 2, bitmap->rgba.size());
    EXPECT_GT(bitmap->rgba[yellow], 150);
    EXPECT_GT(bitmap->rgba[yellow + 1], 150);
    EXPECT_LT(bitmap->rgba[yellow + 2], 60);

    ::unsetenv("VEXO_BACKEND_URL");
    kit::UserDefaults::standard().removeObjectForKey("should_show_preview");
}

TEST_F(GtkCamera, closesWithoutAPhotoWhenThereIsNoCameraOrThePickerGoesAway)
{
    // No camera: the picker says so, offers only Cancel, and runs no pipeline.
    openCamera("none");
    auto* picker = CameraPicker::current();
    EXPECT_TRUE(picker->showsNoCameraMessage());
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(picker->takePhotoButton())));
    EXPECT_EQ(CameraPicker::livePipelineCount(), 0u);
    gtk_widget_activate(GTK_WIDGET(picker->cancelButton()));
    EXPECT_TRUE(GtkTestApp::iterateUntil([] { return !CameraPicker::current(); }));
    // The cancelled camera picker closes itself.
    EXPECT_TRUE(GtkTestApp::iterateUntil([&] { return !main->presentedViewController(); }));

    // A live preview whose camera picker the app dismisses: the window and the pipeline go.
    openCamera("videotestsrc");
    ASSERT_TRUE(GtkTestApp::iterateUntil([] { return CameraPicker::current()->showsPreview(); }));
    main->dismissViewControllerAnimated(true);
    EXPECT_TRUE(GtkTestApp::iterateUntil([] { return !CameraPicker::current() && CameraPicker::livePipelineCount() == 0; }));
}

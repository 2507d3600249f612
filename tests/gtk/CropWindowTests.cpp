/*
 * Drives the crop screen and the preview screen in the real GTK window with mouse input. The first
 * test presents a crop controller over the main screen. It drags one corner and then the whole
 * frame, and checks through the Answers delegate that Done delivers an image of the dragged size.
 * The second test fills the shared image service, segues to the preview, opens the engine menu as
 * a popover and picks an item by emitting its clicked signal. Both tests dismiss what they
 * presented, so later tests find the main screen bare.
 */
#include "kit/foundation/UserDefaults.h"
#include "kit/graphics/Bitmap.h"
#include "kit/graphics/Image.h"
#include "kit/ui/Button.h"
#include "kit/ui/CropViewController.h"
#include "kit/ui/Menu.h"
#include "kit/ui/NavigationController.h"
#include "kit/ui/Window.h"
#include "screens/main/ViewController.h"
#include "screens/preview/ImagePreviewViewController.h"
#include "services/Image.h"
#include "tests/gtk/GtkTestApp.h"

#include <gtest/gtest.h>

using vexo::test::GtkTestApp;

namespace {

// Keeps the image passed to didCrop so the test can poll for it. A cancel leaves crop null, so a
// wait for it fails instead of passing.
struct Answers final : kit::CropViewControllerDelegate {
    std::shared_ptr<kit::Image> crop;
    void cropViewControllerDidCrop(kit::CropViewController&, const std::shared_ptr<kit::Image>& image, kit::Rect) override { crop = image; }
    void cropViewControllerDidCancel(kit::CropViewController&) override { }
};

// Takes the first controller on the root navigation stack. The result is null when the root is not
// a navigation controller, or when that first controller is of another type.
std::shared_ptr<vexo::ViewController> mainScreen()
{
    auto navigation = std::dynamic_pointer_cast<kit::NavigationController>(GtkTestApp::shared().window()->rootViewController());
    return navigation ? std::dynamic_pointer_cast<vexo::ViewController>(navigation->viewControllers().front()) : nullptr;
}

// A uniform image in which every RGBA byte, alpha included, is 160. The width is widened to size_t
// before multiplying, so 800 x 600 gives 1,920,000 bytes without int overflow.
std::shared_ptr<kit::Image> grey(int width, int height)
{
    return kit::Image::fromBitmap({ width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4, 160) });
}

// The centre of the view's bounds converted to window coordinates (a nullptr target), which are
// the coordinates app.click and app.drag are given here.
kit::Point centreOf(const kit::View& view)
{
    return view.convertPointToView({ view.bounds().midX(), view.bounds().midY() }, nullptr);
}

// Dismisses without animation. It then waits until the completion has run and nothing is presented
// any more, and returns false if that does not happen within iterateUntil's wait.
bool dismissAll(const std::shared_ptr<kit::ViewController>& main)
{
    bool dismissed = false;
    main->dismissViewControllerAnimated(false, [&] { dismissed = true; });
    return GtkTestApp::iterateUntil([&] { return dismissed && !main->presentedViewController(); });
}

}

TEST(CropWindow, mouseDragsMoveTheCropFrameAndDoneCropsIt)
{
    auto& app = GtkTestApp::shared();
    app.launch();
    auto main = mainScreen();
    ASSERT_TRUE(main);
    ASSERT_TRUE(GtkTestApp::iterateUntil([&] { return main->isViewLoaded() && main->view()->window() != nullptr; }));
    // An 800 x 600 picture, so the crop rect starts as 0,0,800,600 in image pixels.
    auto cropper = std::make_shared<kit::CropViewController>(grey(800, 600));
    auto answers = std::make_shared<Answers>();
    cropper->delegate = answers;
    main->presentViewController(cropper, false);
    ASSERT_TRUE(GtkTestApp::iterateUntil([&] { return cropper->isAppeared(); }));
    app.settle();

    // The bottom-right corner, pulled up and left with the mouse.
    const double perPoint = 800 / cropper->shownImageRect().width();
    const kit::Rect frame = cropper->cropFrameInView();
    // The drag starts 2 points inside the bottom-right corner and moves 100 points left and 50 up.
    // With perPoint at 2 (image pixels per shown point), the crop should shrink to about 600 x 500
    // pixels, allowing 2 points of slack.
    ASSERT_TRUE(app.drag({ frame.maxX() - 2, frame.maxY() - 2 }, { frame.maxX() - 102, frame.maxY() - 52 }));
    // Input reaches the controller through the main loop, so the rect is polled until its width
    // drops.
    ASSERT_TRUE(GtkTestApp::iterateUntil([&] { return cropper->cropRect().width() < 800; }));
    const kit::Rect crop = cropper->cropRect();
    // Only the bottom-right corner moved, so the origin stays at the top-left.
    EXPECT_EQ(crop.origin, (kit::Point { 0, 0 }));
    EXPECT_NEAR(crop.width(), 800 - 100 * perPoint, 2 * perPoint);
    EXPECT_NEAR(crop.height(), 600 - 50 * perPoint, 2 * perPoint);

    // Dragged from inside, the frame moves.
    const kit::Rect smaller = cropper->cropFrameInView();
    // A drag that starts at the frame's centre moves the frame instead of resizing it: x leaves 0
    // while the size stays the one measured above.
    ASSERT_TRUE(app.drag({ smaller.midX(), smaller.midY() }, { smaller.midX() + 40, smaller.midY() + 20 }));
    ASSERT_TRUE(GtkTestApp::iterateUntil([&] { return cropper->cropRect().x() > 0; }));
    EXPECT_EQ(cropper->cropRect().size, crop.size);

    auto done = GtkTestApp::findView(cropper->view(), "Done");
    ASSERT_TRUE(done);
    ASSERT_TRUE(app.click(centreOf(*done)));
    // Done answers through the delegate, and the delivered image is as large as the crop rect, in
    // image pixels.
    ASSERT_TRUE(GtkTestApp::iterateUntil([&] { return answers->crop != nullptr; }));
    EXPECT_EQ(answers->crop->size(), crop.size);
    EXPECT_TRUE(dismissAll(main));
}

TEST(CropWindow, theEngineButtonOpensAPopoverMenuWhoseItemsChoose)
{
    auto& app = GtkTestApp::shared();
    app.launch();
    auto main = mainScreen();
    ASSERT_TRUE(main);
    ASSERT_TRUE(GtkTestApp::iterateUntil([&] { return main->isViewLoaded() && main->view()->window() != nullptr; }));
    // The preview reads its picture from the shared image service, so the service is filled before
    // the segue and reset at the end.
    vexo::Image::shared().setImageOriginal(grey(400, 300));
    main->performSegue("goToImagePreviewViewController", nullptr);
    std::shared_ptr<vexo::ImagePreviewViewController> preview;
    ASSERT_TRUE(GtkTestApp::iterateUntil([&] {
        preview = std::dynamic_pointer_cast<vexo::ImagePreviewViewController>(main->presentedViewController());
        return preview && preview->isAppeared();
    }));
    app.settle();

    ASSERT_TRUE(app.click(centreOf(*preview->buttonSelectSearchEngine)));
    GtkPopover* popover = nullptr;
    ASSERT_TRUE(GtkTestApp::iterateUntil([&] {
        popover = app.backend().menuPopover();
        return popover && gtk_widget_get_mapped(GTK_WIDGET(popover));
    }));
    // One button per engine; the third chooses it, as a click on it does.
    auto* box = gtk_popover_get_child(popover);
    std::vector<GtkWidget*> items;
    for (auto* child = gtk_widget_get_first_child(box); child; child = gtk_widget_get_next_sibling(child))
        items.push_back(child);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(items[2])), "Yandex");
    // Emitting clicked stands in for a pointer click on the third of the four items, whose label
    // was checked first.
    g_signal_emit_by_name(items[2], "clicked");
    // Choosing closes the popover and clears the presented menu, and index 2 is then stored under
    // default_engine.
    EXPECT_TRUE(GtkTestApp::iterateUntil([&] { return !app.backend().menuPopover() && !kit::Menu::presentedMenu(); }));
    EXPECT_EQ(kit::UserDefaults::standard().integerForKey("default_engine"), 2);

    vexo::Image::shared().reset();
    EXPECT_TRUE(dismissAll(main));
}

/*
 * Checks that the GTK mirror of the kit's window follows the kit. Screenshots of the main screen,
 * an alert and a toast are compared pixel by pixel with the headless renderer. Animated opacity
 * and hit-testing must track the kit, and web views and text fields must get native widgets sized
 * and kept in step with their kit views. Window resizing, the accessibility tree, clicks and
 * typing must also pass between GTK and the kit. Every test runs in the shared GtkTestApp,
 * launched by the fixture, and ends by dismissing whatever alert or toast it left.
 */
#include "kit/gtk/WindowMirror.h"

#include "kit/graphics/Image.h"
#include "kit/gtk/MirrorWidget.h"
#include "kit/gtk/NativeHost.h"
#include "kit/headless/HeadlessRenderer.h"
#include "kit/ui/AlertController.h"
#include "kit/ui/TextField.h"
#include "kit/ui/ViewController.h"
#include "kit/ui/Window.h"
#include "tests/gtk/GtkTestApp.h"
#include "ui/Toast.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <fstream>

using vexo::test::GtkTestApp;

namespace {

// The defaults mean total difference, which is what compare returns when two bitmaps cannot be
// compared.
struct PixelDifference {
    double differingFraction { 1 };
    double meanDifference { 255 };
};

// Returns the all-differing default for bitmaps of unequal size or with no pixels. A pixel counts
// as differing when any of its four channels differs by more than 48, and the mean covers every
// channel of every pixel. For example, (10,10,10,255) against (70,10,10,255) differs by 60 in one
// channel, so the pixel counts and 60 is added to the total.
PixelDifference compare(const kit::Bitmap& a, const kit::Bitmap& b)
{
    if (a.width != b.width || a.height != b.height || a.rgba.size() != b.rgba.size() || a.rgba.empty())
        return {};
    size_t differing = 0;
    double total = 0;
    for (size_t i = 0; i < a.rgba.size(); i += 4) {
        int largest = 0;
        for (size_t c = 0; c < 4; ++c) {
            const int delta = std::abs(int(a.rgba[i + c]) - int(b.rgba[i + c]));
            largest = std::max(largest, delta);
            total += delta;
        }
        if (largest > 48)
            ++differing;
    }
    // Pixels are RGBA groups of four bytes, so the mean divides the channel total by the pixel
    // count times four.
    const double pixels = double(a.rgba.size() / 4);
    return { differing / pixels, total / (pixels * 4) };
}

// Writes the bitmap as a PNG at the path; if the image or its PNG data cannot be made, nothing is
// written.
void savePNG(const kit::Bitmap& bitmap, const std::string& path)
{
    if (auto image = kit::Image::fromBitmap(bitmap)) {
        if (auto png = image->pngData())
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    }
}

std::shared_ptr<kit::ViewController> topController()
{
    return GtkTestApp::shared().window()->topViewController();
}

// Presents a two-button alert on the top controller, with onDelete run by the destructive button,
// and settles so the alert is on screen before the caller looks for its views; several tests
// search for its exact texts.
std::shared_ptr<kit::AlertController> presentAlert(std::function<void(kit::AlertAction&)> onDelete = {}, bool withTextField = false)
{
    auto alert = kit::AlertController::make("Delete picture?", "It leaves the search history too.", kit::AlertController::Style::Alert);
    alert->addAction(kit::AlertAction::make("Cancel", kit::AlertAction::Style::Cancel));
    alert->addAction(kit::AlertAction::make("Delete", kit::AlertAction::Style::Destructive, std::move(onDelete)));
    if (withTextField)
        alert->addTextField([](kit::TextField& field) { field.setPlaceholder("Picture address"); });
    topController()->presentViewController(alert, true);
    GtkTestApp::shared().settle();
    return alert;
}

// Brings the window back to its root screen: a presented controller is dismissed without
// animation, toasts on the root view are removed, and the app settles.
void dismissEverything()
{
    auto window = GtkTestApp::shared().window();
    if (auto root = window->rootViewController(); root && root->presentedViewController())
        root->dismissViewControllerAnimated(false);
    if (auto root = window->rootViewController())
        vexo::dismissAllToasts(*root->view(), true, true);
    GtkTestApp::shared().settle();
}

// The centre of the view's bounds in window coordinates, used as the pointer position for clicks.
kit::Point centerInWindow(const kit::View& view)
{
    const kit::Rect bounds = view.bounds();
    return view.convertPointToView({ bounds.midX(), bounds.midY() }, GtkTestApp::shared().window().get());
}

class WindowMirrorTest : public testing::Test {
protected:
    // Each test launches the shared app, and TearDown clears alerts and toasts so the next test
    // starts from the main screen.
    void SetUp() override { GtkTestApp::shared().launch(); }
    void TearDown() override { dismissEverything(); }
};

TEST_F(WindowMirrorTest, drawsEachScreenAsTheHeadlessRendererDoes)
{
    struct Screen {
        const char* name;
        std::function<void()> show;
    };
    const Screen screens[] = {
        { "main", [] { } },
        { "alert", [] { presentAlert(); } },
        { "toast", [] {
             auto host = GtkTestApp::shared().window()->rootViewController()->view();
             vexo::presentToast(*host, "Copied to the clipboard", 60, vexo::ToastPosition::bottom, "Vexo", nullptr, vexo::ToastStyle {}, {});
             GtkTestApp::shared().settle();
         } },
    };
    for (const auto& screen : screens) {
        SCOPED_TRACE(screen.name);
        screen.show();
        auto& app = GtkTestApp::shared();
        const auto shown = app.screenshot();
        const auto expected = kit::HeadlessRenderer::renderBitmap(*app.window(), app.scale());
        ASSERT_EQ(shown.width, expected.width);
        ASSERT_EQ(shown.height, expected.height);
        const auto difference = compare(shown, expected);
        // More than 0.1% of pixels differing, or a mean channel difference above 0.25, fails the
        // screen; on a 1000 by 1000 picture that means more than 1000 pixels. Both pictures are
        // then saved to the temporary directory so they can be compared by eye.
        if (difference.differingFraction > 0.001 || difference.meanDifference > 0.25) {
            const std::string base = testing::TempDir() + "vexo-" + screen.name;
            savePNG(shown, base + "-window.png");
            savePNG(expected, base + "-headless.png");
            ADD_FAILURE() << "the window differs from the headless picture (" << difference.differingFraction * 100 << "% of pixels, mean " << difference.meanDifference << "); see " << base << "-*.png";
        }
        // Each screen is cleared before the next one is shown, so the alert does not remain under
        // the toast.
        dismissEverything();
    }
}

TEST_F(WindowMirrorTest, followsAnAnimationFrameByFrame)
{
    auto& app = GtkTestApp::shared();
    auto host = app.window()->rootViewController()->view();
    auto square = kit::View::make({ 40, 200, 100, 100 });
    square->setBackgroundColor(kit::Color::rgb(0.9, 0.2, 0.1));
    host->addSubview(square);
    app.settle();
    GtkWidget* widget = GtkTestApp::mirrorOf(app.mirror().rootWidget(), *square);
    ASSERT_TRUE(widget);
    // An opaque view can be targeted; the same check after the fade shows that reaching alpha 0
    // turns targeting off.
    EXPECT_TRUE(gtk_widget_get_can_target(widget));

    bool finished = false;
    // A two-second fade of the model alpha to 0, with a completion that sets finished.
    kit::View::animate(2.0, [&] { square->setAlpha(0); }, [&](bool) { finished = true; });
    // Part way through, the widget shows the presentation value, not the model's 0. Each
    // iteration samples it, so a slow machine that draws few frames still shows one midway.
    bool sawMidway = false;
    EXPECT_TRUE(GtkTestApp::iterateUntil([&] {
        const double opacity = gtk_widget_get_opacity(widget);
        if (opacity > 0.05 && opacity < 0.95)
            sawMidway = true;
        return finished;
    }));
    EXPECT_TRUE(sawMidway);
    app.settle();
    // Once settled, the widget shows the model's final alpha.
    EXPECT_EQ(gtk_widget_get_opacity(widget), 0);
    // Fully transparent views take no clicks, as in the kit's hit-testing.
    EXPECT_FALSE(gtk_widget_get_can_target(widget));

    square->removeFromSuperview();
    app.settle();
    // Removing the kit view removes its mirror widget as well.
    EXPECT_FALSE(GtkTestApp::mirrorOf(app.mirror().rootWidget(), *square));
}

// Stands in for the kit's web view until it exists: the type name is what the host goes by.
class WebViewPlaceholder final : public kit::View {
public:
    using kit::View::View;
    const char* typeName() const override { return "WebView"; }
};

TEST_F(WindowMirrorTest, hostsAWebViewInItsViewsPlace)
{
    auto& app = GtkTestApp::shared();
    auto host = app.window()->rootViewController()->view();
    // The type name WebView alone leads the host to give this view a native web widget; the width
    // and height checks show that widget takes the view's 300 by 400 frame size.
    auto page = std::make_shared<WebViewPlaceholder>(kit::Rect { 10, 120, 300, 400 });
    host->addSubview(page);
    app.settle();
    GtkWidget* widget = GtkTestApp::mirrorOf(app.mirror().rootWidget(), *page);
    ASSERT_TRUE(widget);
    auto* native = kit::gtk::MirrorWidget::nativeHost(widget);
    ASSERT_TRUE(native);
    EXPECT_STREQ(G_OBJECT_TYPE_NAME(native->widget()), "WebKitWebView");
    EXPECT_EQ(gtk_widget_get_width(native->widget()), 300);
    EXPECT_EQ(gtk_widget_get_height(native->widget()), 400);
    page->removeFromSuperview();
    app.settle();
    // The native view goes with its kit view. WebKit winds down its helpers in the background.
    EXPECT_FALSE(GtkTestApp::mirrorOf(app.mirror().rootWidget(), *page));
    GtkTestApp::iterateFor(1);
}

TEST_F(WindowMirrorTest, followsTheWindowWhenItIsResized)
{
    auto& app = GtkTestApp::shared();
    // Resizing the GTK window must reach the kit window, so the loop waits for the kit frame to
    // become 520 by 700.
    gtk_window_set_default_size(app.mirror().gtkWindow(), 520, 700);
    EXPECT_TRUE(GtkTestApp::iterateUntil([&] { return app.window()->frame().size == kit::Size { 520, 700 }; }));
    app.settle();
    // Autoresizing carried the change down to the screen.
    EXPECT_EQ(app.window()->rootViewController()->view()->frame().width(), 520);
    const auto shown = app.screenshot();
    const auto expected = kit::HeadlessRenderer::renderBitmap(*app.window(), app.scale());
    EXPECT_LT(compare(shown, expected).differingFraction, 0.001);

    // The window returns to 390 by 844, so later tests in the shared app see that size again.
    gtk_window_set_default_size(app.mirror().gtkWindow(), 390, 844);
    EXPECT_TRUE(GtkTestApp::iterateUntil([&] { return app.window()->frame().size == kit::Size { 390, 844 }; }));
}

TEST_F(WindowMirrorTest, showsButtonsAndLabelsToAssistiveTechnologies)
{
    presentAlert();
    std::optional<std::string> tree;
    // The accessibility bus starts on demand; the tree may take a moment to fill.
    GtkTestApp::iterateUntil([&] {
        // The script gets this process's id, and its output is searched for lines made of a role,
        // a tab and a name, such as push button, tab, Delete.
        tree = GtkTestApp::runProgram({ "/usr/bin/python3", VEXO_ACCESSIBLE_TREE_SCRIPT, std::to_string(getpid()) });
        return tree && tree->find("push button\tDelete") != std::string::npos;
    }, 30);
    ASSERT_TRUE(tree.has_value());
    for (const char* line : { "push button\tDelete", "push button\tCancel", "label\tDelete picture?", "label\tIt leaves the search history too.", "image\tVexo", "alert\tDelete picture?" })
        EXPECT_NE(tree->find(line), std::string::npos) << line << " is not in\n" << *tree;
}

TEST_F(WindowMirrorTest, aClickReachesTheControlUnderThePointer)
{
    bool deleted = false;
    auto alert = presentAlert([&](kit::AlertAction&) { deleted = true; });
    auto button = GtkTestApp::findView(alert->view(), "Delete");
    ASSERT_TRUE(button);
    // The click lands on the centre of the Delete button; its handler sets deleted, and the alert
    // must be gone afterwards.
    ASSERT_TRUE(GtkTestApp::shared().click(centerInWindow(*button)));
    EXPECT_TRUE(GtkTestApp::iterateUntil([&] { return deleted; }));
    EXPECT_FALSE(GtkTestApp::shared().window()->rootViewController()->presentedViewController());
}

TEST_F(WindowMirrorTest, typingReachesTheTextFieldAndCodeReachesTheEntry)
{
    auto alert = presentAlert({}, true);
    auto field = alert->textFields().front();
    int edits = 0;
    field->addTarget([&](const std::shared_ptr<kit::Object>&) { ++edits; }, kit::ControlEvents::EditingChanged);
    // The alert gave its field the keyboard; here a click gives it back.
    field->resignFirstResponder();
    GtkTestApp::shared().settle();
    ASSERT_TRUE(GtkTestApp::shared().click(centerInWindow(*field)));
    EXPECT_TRUE(GtkTestApp::iterateUntil([&] { return field->isFirstResponder(); }));
    ASSERT_TRUE(GtkTestApp::shared().type("cat.jpg"));
    EXPECT_TRUE(GtkTestApp::iterateUntil([&] { return field->text() == "cat.jpg"; })) << field->text();
    // Seven: one EditingChanged for each character typed in cat.jpg.
    EXPECT_EQ(edits, 7);

    auto* mirror = GtkTestApp::mirrorOf(GtkTestApp::shared().mirror().rootWidget(), *field);
    ASSERT_TRUE(mirror);
    auto* host = kit::gtk::MirrorWidget::nativeHost(mirror);
    ASSERT_TRUE(host);
    // Text set from code reaches the GTK entry, while edits stays at 7, showing that this path
    // sends no EditingChanged.
    field->setText("https://example.com/dog.png");
    GtkTestApp::shared().settle();
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(host->widget())), "https://example.com/dog.png");
    EXPECT_EQ(edits, 7);

    // Resigning first responder in the kit also takes GTK focus away from the entry.
    field->resignFirstResponder();
    GtkTestApp::shared().settle();
    EXPECT_FALSE(gtk_widget_has_focus(host->widget()));
}

}

/*
 * Tests the helpers of ui/Extensions on a Screen, which gives a root view controller, a main loop
 * that can run for set times, and taps. It covers the button press animation, the row selection
 * flash, the single progress alert slot that show and hide share, the bundle's short version and
 * the web address check. One test uploads to a real backend process with HOME and the backend URL
 * redirected, so cancelling the alert is seen through the uploader's own failure callback.
 */
#include "kit/foundation/Bundle.h"
#include "kit/foundation/FileManager.h"
#include "kit/graphics/Image.h"
#include "kit/ui/ActivityIndicatorView.h"
#include "kit/ui/AlertController.h"
#include "kit/ui/Button.h"
#include "kit/ui/TableViewCell.h"
#include "kit/ui/ViewController.h"
#include "kit/ui/Window.h"
#include "services/Image.h"
#include "services/ImageProcessor.h"
#include "tests/support/BackendProcess.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestJPEG.h"
#include "tests/ui/Screen.h"
#include "ui/Extensions.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace vexo;

namespace {

using test::Screen;

}

TEST(PressAnimation, refusesTouchesForItsWholeLengthAndEndsAtIdentity)
{
    Screen screen;
    auto button = kit::Button::make({ 100, 100, 120, 44 });
    int presses = 0;
    button->addTarget([&](const auto&) { ++presses; }, kit::ControlEvents::TouchUpInside);
    screen.root->view()->addSubview(button);
    // Starts from a half-size transform; the animation still ends at identity rather than
    // restoring it.
    button->setTransform(kit::AffineTransform::scale(0.5, 0.5));

    int completions = 0;
    animateButtonPress(button, [&] { ++completions; });
    screen.tap(button);
    screen.loop.runFor(0.1);
    // At 0.1 s the x scale is 1.1; the taps at 0 s, 0.1 s and 0.19 s all miss while the press
    // runs.
    EXPECT_NEAR(button->presentationTransform().a, 1.1, 1e-6);
    screen.tap(button);
    screen.loop.runFor(0.09);
    screen.tap(button);
    EXPECT_EQ(presses, 0);
    EXPECT_EQ(completions, 0);
    // 0.21 s in all; runUntilIdle then lets the completion run.
    screen.loop.runFor(0.02);
    screen.loop.runUntilIdle();
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(button->transform().isIdentity());
    EXPECT_TRUE(button->isUserInteractionEnabled());
    screen.tap(button);
    EXPECT_EQ(presses, 1);
    // A further second brings no second completion.
    screen.loop.runFor(1);
    EXPECT_EQ(completions, 1);
}

TEST(PressAnimation, aViewThatGoesAwayStillGetsItsCompletionOnce)
{
    Screen screen;
    auto button = kit::Button::make({ 100, 100, 120, 44 });
    int completions = 0;
    animateButtonPress(button, [&] { ++completions; });
    screen.loop.runFor(0.05);
    // The only reference goes 0.05 s into the press; the completion must still run, exactly once.
    button.reset();
    screen.loop.runFor(1);
    EXPECT_EQ(completions, 1);
}

TEST(RowFlash, showsTheSecondaryBackgroundForATenthOfASecond)
{
    test::MainLoop loop;
    auto cell = std::make_shared<kit::TableViewCell>();
    const auto before = cell->selectedBackgroundView();
    flashSelection(cell);
    // The flash is deferred: nothing changes until the loop runs.
    EXPECT_EQ(cell->selectedBackgroundView(), before);
    loop.runUntilIdle();
    ASSERT_TRUE(cell->selectedBackgroundView());
    EXPECT_EQ(cell->selectedBackgroundView()->backgroundColor(), kit::Color::secondarySystemBackground());
    loop.runFor(0.099);
    EXPECT_EQ(cell->selectedBackgroundView()->backgroundColor(), kit::Color::secondarySystemBackground());
    // 0.101 s after the start, the colour is cleared while the background view stays.
    loop.runFor(0.002);
    ASSERT_TRUE(cell->selectedBackgroundView());
    EXPECT_FALSE(cell->selectedBackgroundView()->backgroundColor());
}

TEST(ProgressAlert, theSlotGoesFromEmptyToShownToClosedAndKeepsTheAlert)
{
    Screen screen;
    bool hidden = false;
    // With the slot empty, hide calls nothing, not even after a second; compare the closed-alert
    // case at the end.
    hideProgressAlert([&] { hidden = true; });
    screen.loop.runFor(1);
    EXPECT_FALSE(hidden);
    EXPECT_FALSE(progressAlert());

    bool shown = false;
    showProgressAlert(screen.root, "Processing...", [&] { shown = true; });
    // Showing fills the slot only once the loop runs, and the shown callback waits for the
    // presentation to finish.
    EXPECT_FALSE(progressAlert());
    screen.loop.runUntilIdle();
    auto alert = progressAlert();
    ASSERT_TRUE(alert);
    EXPECT_FALSE(alert->alertTitle());
    EXPECT_EQ(alert->message(), "Processing...");
    ASSERT_EQ(alert->actions().size(), 1u);
    EXPECT_EQ(alert->actions().front()->title(), "Cancel");
    EXPECT_EQ(alert->actions().front()->style(), kit::AlertAction::Style::Default);
    // The accent colour of the asset catalogue, by name and through the asset accessor.
    const auto accent = kit::Color::fromHex("#3D5AFE");
    EXPECT_EQ(alert->actions().front()->titleTextColor(), accent);
    std::shared_ptr<kit::ActivityIndicatorView> spinner;
    for (auto& subview : alert->view()->subviews())
        if (auto found = std::dynamic_pointer_cast<kit::ActivityIndicatorView>(subview))
            spinner = found;
    ASSERT_TRUE(spinner);
    // The spinner sits at 10, 5 in a 50-point square, in medium style and the accent colour.
    EXPECT_EQ(spinner->frame(), (kit::Rect { 10, 5, 50, 50 }));
    EXPECT_TRUE(spinner->isAnimating());
    EXPECT_EQ(spinner->style(), kit::ActivityIndicatorView::Style::Medium);
    EXPECT_EQ(spinner->color(), accent);
    EXPECT_FALSE(shown);
    screen.loop.runFor(0.5);
    EXPECT_TRUE(shown);
    EXPECT_EQ(screen.root->presentedViewController(), alert);

    hideProgressAlert([&] { hidden = true; });
    screen.loop.runUntilIdle();
    // The hide callback runs after the dismissal ends, not on the next idle turn, and the closed
    // alert stays in the slot.
    EXPECT_FALSE(hidden);
    screen.loop.runFor(0.5);
    EXPECT_TRUE(hidden);
    EXPECT_FALSE(screen.root->presentedViewController());
    EXPECT_EQ(progressAlert(), alert);

    // Closed already: the next hide has nothing to dismiss and goes on at once.
    bool again = false;
    hideProgressAlert([&] { again = true; });
    screen.loop.runUntilIdle();
    EXPECT_TRUE(again);
}

TEST(ProgressAlert, anAlertThatCannotBePresentedLeavesTheSlotToTheOneOnScreen)
{
    Screen screen;
    showProgressAlert(screen.root, "Fetching...", {});
    screen.loop.runFor(0.5);
    auto first = progressAlert();
    ASSERT_TRUE(first);
    bool secondShown = false;
    showProgressAlert(screen.root, "Processing...", [&] { secondShown = true; });
    screen.loop.runFor(0.5);
    // The screen already presents the first alert: the second never shows, nor takes the slot.
    EXPECT_FALSE(secondShown);
    EXPECT_EQ(progressAlert(), first);
    // So hiding reaches the alert on screen, and goes on once it has gone.
    bool hidden = false;
    hideProgressAlert([&] { hidden = true; });
    screen.loop.runUntilIdle();
    EXPECT_FALSE(hidden);
    screen.loop.runFor(0.5);
    EXPECT_TRUE(hidden);
    EXPECT_FALSE(screen.root->presentedViewController());
}

TEST(ProgressAlert, cancelDuringARealUploadEndsInTheCallersFailurePath)
{
    test::TempHome home;
    Screen screen;
    test::BackendProcess backend;
    // A scoped environment change, so the app's backend address points at the test process for
    // this test only.
    test::ScopedEnvironment environment;
    environment.set("VEXO_BACKEND_URL", backend.baseURL());
    const auto picture = test::TestJPEG::image(64, 48);

    // The backend takes the connection but answers nothing while it is paused.
    backend.pause();
    std::atomic<int> uploadResult { -1 };
    std::atomic<bool> failureShown { false };
    // The upload starts once the alert is shown, and its callback hides the alert; both results
    // are atomics so the loop's predicates can read them.
    showProgressAlert(screen.root, "Processing...", [&] {
        ImageProcessor::uploadImage("image", picture, [&](bool success) {
            uploadResult = success ? 1 : 0;
            hideProgressAlert([&] { failureShown = true; });
        });
    });
    screen.loop.runFor(0.5);
    auto alert = progressAlert();
    ASSERT_TRUE(alert);
    // Tapping Cancel while the paused backend holds the request must end the upload with false,
    // which reaches the hide in the callback.
    screen.tap(alert->buttonForAction(*alert->actions().front()));
    screen.loop.runFor(0.5);
    ASSERT_TRUE(screen.loop.runUntil([&] { return failureShown.load(); }));
    EXPECT_EQ(uploadResult, 0);
    // The alert is gone but the slot still holds it, as after a normal hide.
    EXPECT_FALSE(screen.root->presentedViewController());
    EXPECT_EQ(progressAlert(), alert);

    // The shared session stays usable.
    backend.resume();
    std::atomic<int> next { -1 };
    ImageProcessor::uploadImage("image", picture, [&](bool success) { next = success ? 1 : 0; });
    ASSERT_TRUE(screen.loop.runUntil([&] { return next >= 0; }));
    EXPECT_EQ(next, 1);
    // Reset here, while the backend and environment still exist; the locals are destroyed only
    // after this line.
    Image::shared().reset();
}

TEST(Extensions, shortVersionIsTheBundlesTextEntryOnly)
{
    test::TempHome home;
    struct Case {
        const char* info;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        { R"({"CFBundleShortVersionString": "2.1"})", "2.1" },
        { R"({"CFBundleShortVersionString": 2.1})", std::nullopt },
        { R"({})", std::nullopt },
        { nullptr, std::nullopt },
    };
    int index = 0;
    for (const auto& c : cases) {
        // Each case gets its own folder under the temporary home, so an Info.json from an earlier
        // case cannot leak in; the last case writes none.
        const auto folder = home.root() + "/bundle" + std::to_string(index++);
        kit::FileManager::defaultManager().createDirectory(folder, true);
        if (c.info)
            kit::FileManager::defaultManager().writeAtomically(folder + "/Info.json", std::string_view(c.info));
        // Only a string value counts: the number 2.1, a missing key and a missing file all give no
        // version.
        EXPECT_EQ(shortVersion(kit::Bundle(folder)), c.expected) << (c.info ? c.info : "no Info.json");
    }
}


TEST(IsValidURL, acceptsOnlyOneWholeWebAddress)
{
    struct Case {
        const char* text;
        bool valid;
    };
    // The whole text must be one http or https address. Surrounding spaces (a trailing no-break
    // space included), a second address, leading text and every other scheme fail, while non-ASCII
    // hosts and paths pass.
    const Case cases[] = {
        { "https://example.com/picture.jpg", true },
        { "http://127.0.0.1:8080/u/x.jpg?size=2", true },
        { "", false },
        { " ", false },
        { " https://example.com/picture.jpg", false },
        { "https://example.com/picture.jpg ", false },
        { "https://a.example/1.jpg https://b.example/2.jpg", false },
        { "look: https://example.com/picture.jpg", false },
        { "file:///etc/passwd", false },
        { "data:image/png;base64,iVBORw0KGgo=", false },
        { "ftp://example.com/picture.jpg", false },
        { "example.com/picture.jpg", false },
        { "javascript:alert(1)", false },
        // International addresses, as browsers take them; still only http(s).
        { "https://example.com/\u20AC.jpg", true },
        { "https://b\u00FCcher.example/a.jpg", true },
        { "https://b\u00FCcher.example/\u20AC.jpg\u00A0", false },
        { "ftp://b\u00FCcher.example/a.jpg", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(isValidURL(c.text), c.valid) << '"' << c.text << '"';
}

/*
 * Drives the toast component against a window on a virtual clock and checks timing, placement,
 * queueing, taps and dismissal, the activity bubble, layout, styling and lifetime. The ToastTest
 * fixture owns a 390 x 844 window, a host filling it and the main loop, and restores the shared
 * ToastManager settings afterwards so tests may change them. Times read as a 0.2 s fade-in, the
 * duration counted from its end, then a 0.2 s fade-out before removal and completion, so a 3 s
 * toast is gone at 3.4 s.
 */
#include "ui/Toast.h"

#include "kit/graphics/Bitmap.h"
#include "kit/graphics/Image.h"
#include "kit/headless/HeadlessRenderer.h"
#include "kit/ui/ActivityIndicatorView.h"
#include "kit/ui/ImageView.h"
#include "kit/ui/Label.h"
#include "kit/ui/Window.h"
#include "tests/support/MainLoop.h"
#include "ui/ToastManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vexo {
namespace {

// A little past an instant, and a little before it, on the virtual clock.
constexpr double tick = 0.001;

// Puts the shared settings back as they were, since tests change them.
class SharedToastSettings {
public:
    // Copies the three shared settings tests change. As the fixture's first member it is built
    // before any test body runs and destroyed last, after the fixture's destructor has drained the
    // loop, so late toast work still sees the test's settings.
    SharedToastSettings()
        : m_style(ToastManager::shared().style)
        , m_tapToDismiss(ToastManager::shared().isTapToDismissEnabled)
        , m_queue(ToastManager::shared().isQueueEnabled)
    {
    }
    ~SharedToastSettings()
    {
        auto& manager = ToastManager::shared();
        manager.style = m_style;
        manager.isTapToDismissEnabled = m_tapToDismiss;
        manager.isQueueEnabled = m_queue;
    }
    SharedToastSettings(const SharedToastSettings&) = delete;
    SharedToastSettings& operator=(const SharedToastSettings&) = delete;

private:
    ToastStyle m_style;
    bool m_tapToDismiss { true };
    bool m_queue { false };
};

// A host view filling a 390 x 844 window, with the main loop on a virtual clock.
class ToastTest : public ::testing::Test {
protected:
    ToastTest()
    {
        window->makeKeyAndVisible();
        window->addSubview(host);
    }
    ~ToastTest() override
    {
        // Let every fade, and any timer a cut-short fade-in started, run out, so nothing
        // that a toast holds outlives the test.
        dismissAllToasts(*host, true, true);
        // 30 s is well past the 3.4 s a 3 s toast needs and the 3.2 s at which the late timer of a
        // cut-short fade-in fires.
        loop.runFor(30);
    }

    // Presents a message-only toast the way the app's screens do, and returns it when it
    // went on screen.
    std::shared_ptr<kit::View> present(const std::string& message, ToastCompletion completion = {}, double duration = 3.0, ToastPosition position = ToastPosition::bottom)
    {
        // Counts subviews first: a toast that goes on screen is appended last, while one held back
        // by the queue adds nothing, so the call yields nullptr.
        const size_t before = host->subviews().size();
        presentToast(*host, message, duration, position, std::nullopt, nullptr, ToastManager::shared().style, std::move(completion));
        return host->subviews().size() > before ? host->subviews().back() : nullptr;
    }

    // True while the host is the superview; the removal at the end of the fade-out makes it false.
    bool onScreen(const std::shared_ptr<kit::View>& view) const { return view && view->superview() == host; }

    // sendTap takes a point in window coordinates, so the centre, given in host coordinates, is
    // converted first.
    void tap(const std::shared_ptr<kit::View>& view) { window->sendTap(host->convertPointToView(view->center(), window.get())); }

    // Records what each completion received, in the order they ran.
    ToastCompletion recorder(std::vector<bool>& calls)
    {
        // The vector is captured by reference, so it must stay alive as long as any toast given
        // this completion.
        return [&calls](bool didTap) { calls.push_back(didTap); };
    }

    SharedToastSettings settings;
    test::MainLoop loop;
    std::shared_ptr<kit::Window> window { std::make_shared<kit::Window>(kit::Rect { 0, 0, 390, 844 }) };
    std::shared_ptr<kit::View> host { kit::View::make({ 0, 0, 390, 844 }) };
};

// Returns the index-th subview of a toast as a Label, or nullptr when the index is out of range or
// that subview is no Label, so callers can assert on the result.
std::shared_ptr<kit::Label> labelAt(const kit::View& toast, size_t index)
{
    return index < toast.subviews().size() ? std::dynamic_pointer_cast<kit::Label>(toast.subviews()[index]) : nullptr;
}

std::shared_ptr<kit::Image> testImage()
{
    // 40 x 40 pixels at 4 bytes each, every byte 200; it only needs to give the toast an image to
    // lay out.
    kit::Bitmap bitmap { 40, 40, std::vector<uint8_t>(40 * 40 * 4, 200) };
    return kit::Image::fromBitmap(std::move(bitmap));
}

TEST_F(ToastTest, appToastFadesInStaysThreeSecondsAfterTheFadeInAndIsGoneAtThreePointFour)
{
    std::vector<bool> calls;
    auto toast = present("Upload failed", recorder(calls));
    ASSERT_TRUE(onScreen(toast));
    // Right after presenting, the toast is on screen but fully transparent: the fade-in has not
    // advanced yet.
    EXPECT_EQ(toast->presentationAlpha(), 0.0);

    loop.runFor(0.1);
    EXPECT_GT(toast->presentationAlpha(), 0.0);
    EXPECT_LT(toast->presentationAlpha(), 1.0);

    // Now at 0.201 s, just past the end of the 0.2 s fade-in.
    loop.runFor(0.1 + tick);
    EXPECT_EQ(toast->presentationAlpha(), 1.0);

    // The 3 s are counted from the end of the fade-in: nothing happens at 3.0.
    loop.runFor(3.0 - 2 * tick);
    // At 3.199 s both the model alpha and what is drawn are still 1.
    EXPECT_EQ(toast->alpha(), 1.0);
    EXPECT_EQ(toast->presentationAlpha(), 1.0);

    // At 3.201 s the model alpha has already jumped to 0 while the presentation alpha is still
    // fading, so the toast stays on screen.
    loop.runFor(2 * tick);
    EXPECT_EQ(toast->alpha(), 0.0) << "fading out after the timer at 3.2 s";
    EXPECT_TRUE(onScreen(toast));

    loop.runFor(0.2 - 2 * tick);
    EXPECT_TRUE(onScreen(toast));
    EXPECT_TRUE(calls.empty());

    // At 3.401 s the fade-out is over: the toast is removed and the completion runs once with
    // false, since no tap ended it.
    loop.runFor(2 * tick);
    EXPECT_FALSE(onScreen(toast));
    EXPECT_EQ(calls, std::vector<bool> { false });
}

enum class Edge { Top, Middle, Bottom };

struct PlacementCase {
    const char* name;
    ToastPosition position;
    kit::EdgeInsets insets;
    // The request's own padding, which placement does not use.
    double requestPadding;
    std::string message;
    Edge edge;
    double expected;
};

class ToastPlacement : public ToastTest, public ::testing::WithParamInterface<PlacementCase> { };

TEST_P(ToastPlacement, bubbleSitsPadBeyondTheSafeAreaAndCentredAcross)
{
    const auto& row = GetParam();
    window->setWindowSafeAreaInsets(row.insets);
    ToastStyle style = ToastManager::shared().style;
    style.verticalPadding = row.requestPadding;
    presentToast(*host, row.message, 3.0, row.position, std::nullopt, nullptr, style, {});
    ASSERT_EQ(host->subviews().size(), 1u);
    const kit::Rect frame = host->subviews().front()->frame();

    // The host is 390 wide, so every bubble's centre sits at x = 195 whatever its width.
    EXPECT_DOUBLE_EQ(frame.midX(), 195.0);
    switch (row.edge) {
    case Edge::Top:
        EXPECT_DOUBLE_EQ(frame.minY(), row.expected);
        break;
    case Edge::Middle:
        EXPECT_DOUBLE_EQ(frame.midY(), row.expected);
        break;
    case Edge::Bottom:
        EXPECT_DOUBLE_EQ(frame.maxY(), row.expected);
        break;
    }
}

// Expected values are the host edge plus the safe-area inset plus a 10-point pad: bottom 844 - 34
// - 10 = 800, top 47 + 10 = 57; without insets 834 and 10; the centre row is 844 / 2 = 422. Rows
// with request padding 30 expect the same values as rows with 10.
INSTANTIATE_TEST_SUITE_P(Positions, ToastPlacement,
    ::testing::Values(PlacementCase { "bottomAboveHomeIndicator", ToastPosition::bottom, { 47, 0, 34, 0 }, 10, "Saved", Edge::Bottom, 844 - 44 },
        PlacementCase { "topBelowStatusBar", ToastPosition::top, { 47, 0, 34, 0 }, 10, "Saved", Edge::Top, 57 },
        PlacementCase { "centerIgnoresInsets", ToastPosition::center, { 47, 0, 34, 0 }, 10, "Saved", Edge::Middle, 422 },
        PlacementCase { "bottomWithoutInsets", ToastPosition::bottom, {}, 10, "Saved", Edge::Bottom, 834 },
        PlacementCase { "topWithoutInsets", ToastPosition::top, {}, 10, "Saved", Edge::Top, 10 },
        PlacementCase { "wideToastStillCentred", ToastPosition::bottom, { 47, 0, 34, 0 }, 10, "Could not reach the server, please try again later", Edge::Bottom, 844 - 44 },
        PlacementCase { "bottomUsesSharedPadding", ToastPosition::bottom, { 47, 0, 34, 0 }, 30, "Saved", Edge::Bottom, 844 - 44 },
        PlacementCase { "topUsesSharedPadding", ToastPosition::top, { 47, 0, 34, 0 }, 30, "Saved", Edge::Top, 57 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToastTest, toastAtAPointAndCallersOwnViewGoWhereAsked)
{
    window->setWindowSafeAreaInsets({ 47, 0, 34, 0 });
    presentToast(*host, "Here", 3.0, kit::Point { 100, 200 }, std::nullopt, nullptr, ToastManager::shared().style, {});
    auto custom = kit::View::make({ 0, 0, 120, 40 });
    std::vector<bool> calls;
    showToastView(*host, custom, 1.0, ToastPosition::top, recorder(calls));

    ASSERT_EQ(host->subviews().size(), 2u);
    // A toast placed at a point keeps that point as its centre; the safe area does not move it.
    EXPECT_EQ(host->subviews()[0]->center(), (kit::Point { 100, 200 }));
    // The 120 x 40 custom view is centred across, 195 - 60 = 135, and sits 47 + 10 = 57 from the
    // top; like a message toast it gets one tap recognizer.
    EXPECT_EQ(custom->frame(), (kit::Rect { 135, 57, 120, 40 }));
    EXPECT_EQ(custom->gestureRecognizers().size(), 1u);

    // A 1 s toast is gone by 0.2 + 1 + 0.2 = 1.4 s and completes with false.
    loop.runFor(1.4 + tick);
    EXPECT_FALSE(onScreen(custom));
    EXPECT_EQ(calls, std::vector<bool> { false });
}

TEST_F(ToastTest, withoutTheQueueASecondToastShowsAtOnceOnTopAndEachKeepsItsOwnTime)
{
    auto first = present("First", {}, 1.0);
    loop.runFor(0.5);
    // Presented at 0.5 s, so its 3 s run from 0.7 s and it leaves at 3.9 s.
    auto second = present("Other", {}, 3.0);

    ASSERT_TRUE(onScreen(first));
    ASSERT_TRUE(onScreen(second));
    // With the queue off, the later toast goes on top of the earlier one at the same centre.
    EXPECT_EQ(host->subviews().back(), second);
    EXPECT_EQ(second->center(), first->center());

    loop.runFor(1.0); // 1.5 s: the first left at 1.4
    EXPECT_FALSE(onScreen(first));
    EXPECT_TRUE(onScreen(second));

    loop.runFor(2.4 - tick); // the second leaves at 0.5 + 3.4
    EXPECT_TRUE(onScreen(second));
    loop.runFor(2 * tick);
    EXPECT_FALSE(onScreen(second));
}

TEST_F(ToastTest, withTheQueueTheSecondWaitsAndShowsAtItsRequestedPlaceAfterTheFirst)
{
    ToastManager::shared().isQueueEnabled = true;
    window->setWindowSafeAreaInsets({ 0, 0, 34, 0 });
    std::vector<std::string> events;
    auto first = present(
        "First", [&](bool didTap) { events.push_back("first " + std::to_string(didTap) + " with " + std::to_string(host->subviews().size()) + " on screen"); }, 1.0);
    const kit::Point requestedCentre = first->center();
    auto queued = present(
        "Other", [&](bool didTap) { events.push_back("second " + std::to_string(didTap)); }, 1.0);

    // A toast held back by the queue is not added, so present yields nullptr.
    EXPECT_FALSE(queued);
    EXPECT_EQ(host->subviews().size(), 1u);

    // The waiting toast keeps the centre worked out when it was requested.
    window->setWindowSafeAreaInsets({});
    // At 1.401 s the first has left and the second is fading in at the centre stored earlier, not
    // one recomputed with the now-zero bottom inset.
    loop.runFor(1.4 + tick);
    ASSERT_EQ(host->subviews().size(), 1u);
    auto second = host->subviews().front();
    EXPECT_NE(second, first);
    EXPECT_EQ(second->center(), requestedCentre);
    EXPECT_LT(second->presentationAlpha(), 1.0) << "fading in";
    EXPECT_EQ(events, std::vector<std::string> { "first 0 with 0 on screen" });

    // The second came in at 1.4 s, so it leaves at 1.4 + 1.4 = 2.8 s; the checks straddle that
    // instant.
    loop.runFor(1.4 - 2 * tick);
    EXPECT_TRUE(onScreen(second));
    loop.runFor(2 * tick);
    EXPECT_FALSE(onScreen(second));
    EXPECT_EQ(events, (std::vector<std::string> { "first 0 with 0 on screen", "second 0" }));
}

TEST_F(ToastTest, tapDuringTheFadeInDismissesFromTheCurrentOpacityAndReportsTrueOnce)
{
    std::vector<bool> calls;
    auto toast = present("Tap me", recorder(calls));
    loop.runFor(0.1);
    const double alphaAtTap = toast->presentationAlpha();
    ASSERT_GT(alphaAtTap, 0.0);
    ASSERT_LT(alphaAtTap, 1.0);

    // Tapped at 0.1 s, with the alpha partway up; the fade-out starts from that value rather than
    // from 1.
    tap(toast);
    EXPECT_TRUE(calls.empty()) << "the completion waits for the fade-out";
    loop.runFor(0.05);
    EXPECT_LT(toast->presentationAlpha(), alphaAtTap);

    // By 0.2 s after the tap the toast is gone and the completion has reported the tap with true.
    loop.runFor(0.15 + tick);
    EXPECT_FALSE(onScreen(toast));
    EXPECT_EQ(calls, std::vector<bool> { true });

    // The cut-short fade-in still started a timer; when it fires it finds nothing to do.
    loop.runFor(5);
    EXPECT_EQ(calls, std::vector<bool> { true });
}

TEST_F(ToastTest, showsAndTakesTapsOverWhatIsLaidOverItsHost)
{
    // A clipping box over the host's lower half, as a popover presented over a screen is.
    auto cover = kit::View::make({ 20, 300, 350, 540 });
    cover->setBackgroundColor(kit::Color::whiteColor());
    cover->setClipsToBounds(true);
    // Added to the window after the host, so the cover lies above the host and everything in it.
    window->addSubview(cover);
    std::vector<bool> calls;
    auto toast = present("Search history has been erased.", recorder(calls));
    ASSERT_TRUE(toast);
    loop.runFor(0.5);
    // Still the host's: it stays where the host places it.
    EXPECT_EQ(toast->superview(), host);

    // Drawn over the box: the bubble's dark background shows just inside its edge.
    const auto picture = kit::HeadlessRenderer::renderBitmap(*window, 1);
    const kit::Point inside = host->convertPointToView({ toast->frame().minX() + 3, toast->frame().midY() }, window.get());
    // Row-major RGBA at scale 1: four bytes per pixel, indexed by y * width + x.
    const auto* pixel = &picture.rgba[(static_cast<size_t>(inside.y) * picture.width + static_cast<size_t>(inside.x)) * 4];
    // A sum under 300 means a dark pixel, the bubble's background rather than the white cover.
    EXPECT_LT(pixel[0] + pixel[1] + pixel[2], 3 * 100) << int(pixel[0]) << " " << int(pixel[1]) << " " << int(pixel[2]);

    // And a tap there reaches it, not the box.
    EXPECT_EQ(window->hitTest(inside), toast);
    tap(toast);
    loop.runFor(1);
    EXPECT_EQ(calls, std::vector<bool> { true });
}

struct TapCase {
    const char* name;
    bool tapToDismiss;
    double goneAfter;
    bool reported;
};

class ToastTap : public ToastTest, public ::testing::WithParamInterface<TapCase> { };

// The toast is tapped at 1 s, well after its fade-in.
TEST_P(ToastTap, tapDismissesOnlyWhenEnabled)
{
    const auto& row = GetParam();
    ToastManager::shared().isTapToDismissEnabled = row.tapToDismiss;
    std::vector<bool> calls;
    auto toast = present("Tap me", recorder(calls));
    // The tap recognizer is attached only when tap-to-dismiss is on at presentation.
    EXPECT_EQ(toast->gestureRecognizers().size(), row.tapToDismiss ? 1u : 0u);

    loop.runFor(1.0);
    tap(toast);
    loop.runFor(row.goneAfter - 1.0 - tick);
    EXPECT_TRUE(onScreen(toast));
    loop.runFor(2 * tick);
    EXPECT_FALSE(onScreen(toast));
    EXPECT_EQ(calls, std::vector<bool> { row.reported });
}

// Enabled: the 0.2 s fade-out after the tap at 1 s ends the toast at 1.2 s. Disabled: the tap is
// ignored and the timer ends it at 0.2 + 3 + 0.2 = 3.4 s with false.
INSTANTIATE_TEST_SUITE_P(Settings, ToastTap,
    ::testing::Values(TapCase { "enabled", true, 1.2, true }, TapCase { "disabled", false, 3.4, false }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToastTest, requestWithNothingToShowAddsNoViewAndNeverCompletes)
{
    std::vector<bool> calls;
    // No message, title or image: nothing is shown and the completion is never called, even later.
    presentToast(*host, std::nullopt, 3.0, ToastPosition::bottom, std::nullopt, nullptr, ToastStyle {}, recorder(calls));
    presentToast(*host, std::nullopt, 3.0, kit::Point { 10, 10 }, std::nullopt, nullptr, ToastStyle {}, recorder(calls));
    // A null custom view is treated the same way.
    showToastView(*host, nullptr, 3.0, ToastPosition::bottom, recorder(calls));
    EXPECT_TRUE(host->subviews().empty());
    loop.runFor(10);
    EXPECT_TRUE(calls.empty());
}

TEST_F(ToastTest, dismissingOneToastLeavesTheOthers)
{
    std::vector<bool> calls;
    auto first = present("First", recorder(calls));
    auto second = present("Other", recorder(calls));
    loop.runFor(0.5);

    dismissToast(*host, kit::View::make()); // not one of this host's toasts
    // Dismisses the toast that went on screen first.
    dismissFirstToast(*host);
    loop.runFor(0.2 + tick);
    EXPECT_FALSE(onScreen(first));
    EXPECT_TRUE(onScreen(second));
    EXPECT_EQ(calls, std::vector<bool> { false });

    dismissToast(*host, second);
    loop.runFor(0.2 + tick);
    EXPECT_TRUE(host->subviews().empty());
    EXPECT_EQ(calls, (std::vector<bool> { false, false }));

    dismissFirstToast(*host); // none left: nothing happens
    loop.runFor(1);
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(ToastTest, aToastDismissedAgainWhileFadingOutIsRemovedOnce)
{
    ToastManager::shared().isQueueEnabled = true;
    std::vector<bool> calls;
    std::vector<bool> waitingCalls;
    auto first = present("First", recorder(calls));
    presentToast(*host, std::string("Second"), 3.0, ToastPosition::bottom, std::nullopt, nullptr, ToastManager::shared().style, recorder(waitingCalls));
    presentToast(*host, std::string("Third"), 3.0, ToastPosition::bottom, std::nullopt, nullptr, ToastManager::shared().style, recorder(waitingCalls));
    loop.runFor(0.5);

    dismissToast(*host, first);
    loop.runFor(0.1);
    // A second dismiss and a tap during the fade-out start no second removal: the completion runs
    // once and only one waiting toast is let in.
    dismissToast(*host, first);
    tap(first);
    loop.runFor(0.2 + tick);
    EXPECT_EQ(calls.size(), 1u);
    // One waiting toast comes in for the one that left.
    EXPECT_EQ(host->subviews().size(), 1u);
    // Both waiting toasts then run in turn, each completing with false from its timer.
    loop.runFor(30);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(waitingCalls, (std::vector<bool> { false, false }));
}

struct DismissAllCase {
    const char* name;
    bool includeActivity;
    bool clearQueue;
    // Toasts on screen once the dismissed one has faded out (the activity bubble aside).
    size_t toastsAfterFade;
    // Names of the completions that ran, in order; a dropped waiting toast never appears.
    std::vector<std::string> completed;
};

class ToastDismissAll : public ToastTest, public ::testing::WithParamInterface<DismissAllCase> { };

TEST_P(ToastDismissAll, dismissesWhatIsShownAndDropsOrLetsInTheWaitingToasts)
{
    const auto& row = GetParam();
    ToastManager::shared().isQueueEnabled = true;
    std::vector<std::string> completed;
    // Builds a completion that records its toast's name; the name is copied into the lambda, the
    // vector captured by reference.
    auto record = [&](std::string name) { return [&completed, name](bool) { completed.push_back(name); }; };
    presentToast(*host, "A", 3.0, ToastPosition::bottom, std::nullopt, nullptr, ToastStyle {}, record("A"));
    presentToast(*host, "B", 3.0, ToastPosition::bottom, std::nullopt, nullptr, ToastStyle {}, record("B"));
    presentToast(*host, "C", 3.0, ToastPosition::bottom, std::nullopt, nullptr, ToastStyle {}, record("C"));
    // The bubble has no timer, so it stays unless dismissed with the activity flag.
    showActivityBubble(*host, ToastPosition::center);
    auto bubble = host->subviews().back();
    loop.runFor(1);
    // With the queue on, only A and the bubble are shown; B and C wait.
    ASSERT_EQ(host->subviews().size(), 2u);

    dismissAllToasts(*host, row.includeActivity, row.clearQueue);
    loop.runFor(0.2 + tick);
    EXPECT_EQ(onScreen(bubble), !row.includeActivity);
    EXPECT_EQ(host->subviews().size() - (onScreen(bubble) ? 1 : 0), row.toastsAfterFade);

    loop.runFor(10);
    EXPECT_EQ(completed, row.completed);
}

// Clearing drops B and C, so only A completes. Keeping lets B in when A leaves at 1.2 s and C when
// B leaves at 4.6 s; C leaves at 8.0 s, inside the 10 s run.
INSTANTIATE_TEST_SUITE_P(Flags, ToastDismissAll,
    ::testing::Values(DismissAllCase { "clearingTheQueueAndActivity", true, true, 0, { "A" } },
        DismissAllCase { "keepingTheQueueAndActivity", false, false, 1, { "A", "B", "C" } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToastTest, dismissingAllWithoutClearingLetsInOneWaitingToastPerFinishedToast)
{
    // Two toasts on screen (queue off when they came), then two waiting behind them.
    present("A");
    present("B");
    ToastManager::shared().isQueueEnabled = true;
    present("C");
    present("D");
    present("E");
    loop.runFor(1);
    ASSERT_EQ(host->subviews().size(), 2u);

    // A and B both finish, so two waiting toasts come in, C and D in queue order, while E keeps
    // waiting.
    dismissAllToasts(*host, false, false);
    loop.runFor(0.2 + tick);
    ASSERT_EQ(host->subviews().size(), 2u);
    EXPECT_EQ(labelAt(*host->subviews()[0], 0)->text(), "C");
    EXPECT_EQ(labelAt(*host->subviews()[1], 0)->text(), "D");
}

TEST_F(ToastTest, activityBubbleIsOnePerHostAndHidingWithoutOneDoesNothing)
{
    // Hiding when no bubble exists adds nothing and does not fail.
    hideActivityBubble(*host);
    loop.runFor(1);
    EXPECT_TRUE(host->subviews().empty());

    showActivityBubble(*host, ToastPosition::center);
    // A second show on the same host is ignored, so the point 50, 50 is never used for placement.
    showActivityBubble(*host, kit::Point { 50, 50 });
    ASSERT_EQ(host->subviews().size(), 1u);
    auto bubble = host->subviews().front();
    // The 100 x 100 bubble is centred on the host: 195 - 50 = 145 and 422 - 50 = 372.
    EXPECT_EQ(bubble->frame(), (kit::Rect { 145, 372, 100, 100 }));
    EXPECT_EQ(bubble->backgroundColor(), kit::Color::black().withAlphaComponent(0.8));
    ASSERT_EQ(bubble->subviews().size(), 1u);
    auto indicator = std::dynamic_pointer_cast<kit::ActivityIndicatorView>(bubble->subviews().front());
    ASSERT_TRUE(indicator);
    EXPECT_EQ(indicator->style(), kit::ActivityIndicatorView::Style::Large);
    EXPECT_TRUE(indicator->isAnimating());
    EXPECT_EQ(indicator->color(), kit::Color::whiteColor());
    // The indicator is centred in the bubble's own 100 x 100 bounds.
    EXPECT_EQ(indicator->center(), (kit::Point { 50, 50 }));
    EXPECT_TRUE(bubble->gestureRecognizers().empty());

    // No timer: it stays until hidden; while it fades out, a new request is ignored.
    loop.runFor(10);
    EXPECT_TRUE(onScreen(bubble));
    hideActivityBubble(*host);
    loop.runFor(0.1);
    // Ignored because the bubble is still fading out; it is removed 0.2 s after the hide.
    showActivityBubble(*host, ToastPosition::top);
    EXPECT_EQ(host->subviews().size(), 1u);
    loop.runFor(0.1 + tick);
    EXPECT_TRUE(host->subviews().empty());

    // Once the old bubble is gone a new one can be shown, centred on the given point.
    showActivityBubble(*host, kit::Point { 60, 70 });
    ASSERT_EQ(host->subviews().size(), 1u);
    EXPECT_EQ(host->subviews().front()->center(), (kit::Point { 60, 70 }));
    hideActivityBubble(*host);
}

class ToastLongMessage : public ToastTest, public ::testing::WithParamInterface<kit::Size> { };

TEST_P(ToastLongMessage, labelIsCappedAtFourFifthsOfTheHostAndCutAtTheTail)
{
    const kit::Size hostSize = GetParam();
    host->setFrame({ { 0, 0 }, hostSize });
    // A tall and a wide host are both used, so each cap is checked against its own dimension.
    const double maxWidth = hostSize.width * 0.8;
    const double maxHeight = hostSize.height * 0.8;
    // One unbroken run of letters, so that every wrapped line nearly fills the width.
    const std::string message(4000, 'a');
    auto toast = present(message);
    ASSERT_TRUE(toast);
    auto label = labelAt(*toast, 0);
    ASSERT_TRUE(label);
    // Guards the test itself: without overflowing text the height cap would not be exercised.
    ASSERT_GT(label->sizeThatFits({ maxWidth, 0 }).height, maxHeight) << "the text must need more room than it gets";

    EXPECT_LE(label->frame().width(), maxWidth);
    // Close to the cap because every wrapped line of unbroken letters nearly fills it.
    EXPECT_GT(label->frame().width(), maxWidth - 20);
    EXPECT_DOUBLE_EQ(label->frame().height(), maxHeight);
    // The label sits 10 in from the bubble's corner and the bubble adds 10 on each side, hence the
    // + 20 below.
    EXPECT_EQ(label->frame().origin, (kit::Point { 10, 10 }));
    EXPECT_EQ(label->numberOfLines(), 0);
    EXPECT_EQ(label->lineBreakMode(), kit::LineBreakMode::ByTruncatingTail);
    // The text is kept whole; only its drawing is cut at the tail.
    EXPECT_EQ(label->text(), message);
    EXPECT_DOUBLE_EQ(toast->frame().width(), label->frame().width() + 20);
    EXPECT_DOUBLE_EQ(toast->frame().height(), maxHeight + 20);
}

INSTANTIATE_TEST_SUITE_P(Hosts, ToastLongMessage, ::testing::Values(kit::Size { 390, 844 }, kit::Size { 1000, 400 }),
    [](const auto& info) { return std::to_string(static_cast<int>(info.param.width)) + "x" + std::to_string(static_cast<int>(info.param.height)); });

TEST_F(ToastTest, messageToastIsItsLabelPlusPaddingInTheStyleColours)
{
    auto toast = present("Copied");
    auto label = labelAt(*toast, 0);
    ASSERT_TRUE(label);
    EXPECT_EQ(toast->subviews().size(), 1u);
    // 312 x 675.2 is 0.8 of the 390 x 844 host, the room the label may fit into.
    const kit::Size fitted = label->sizeThatFits({ 312, 675.2 });
    EXPECT_EQ(label->frame(), (kit::Rect { 10, 10, fitted.width, fitted.height }));
    EXPECT_EQ(toast->bounds().size, (kit::Size { fitted.width + 20, fitted.height + 20 }));
    EXPECT_EQ(toast->backgroundColor(), kit::Color::black().withAlphaComponent(0.8));
    EXPECT_EQ(toast->cornerRadius(), 10.0);
    EXPECT_EQ(toast->autoresizingMask(), 45u);
    EXPECT_EQ(label->textColor(), kit::Color::whiteColor());
    EXPECT_EQ(label->textAlignment(), kit::TextAlignment::Center);
    EXPECT_EQ(label->font(), kit::Font::systemFont(16));
    EXPECT_EQ(label->numberOfLines(), 0);
    EXPECT_EQ(label->backgroundColor(), kit::Color::clear());
    EXPECT_FALSE(toast->shadowColor().has_value()) << "no shadow unless the style asks for one";
}

TEST_F(ToastTest, imageTitleAndMessageAreLaidOutSideBySide)
{
    presentToast(*host, "The picture is ready to search", 3.0, ToastPosition::center, "Done", testImage(), ToastManager::shared().style, {});
    ASSERT_EQ(host->subviews().size(), 1u);
    auto toast = host->subviews().front();
    ASSERT_EQ(toast->subviews().size(), 3u);
    auto title = labelAt(*toast, 0);
    auto message = labelAt(*toast, 1);
    auto image = std::dynamic_pointer_cast<kit::ImageView>(toast->subviews()[2]);
    ASSERT_TRUE(title && message && image);

    EXPECT_EQ(title->text(), "Done");
    EXPECT_EQ(title->font(), kit::Font::boldSystemFont(16));
    EXPECT_EQ(title->textColor(), kit::Color::whiteColor());
    EXPECT_EQ(title->textAlignment(), kit::TextAlignment::Center);
    EXPECT_EQ(title->numberOfLines(), 0);
    // The 80 x 80 image sits at the padding corner, so text starts 10 + 80 + 10 = 100 across.
    EXPECT_EQ(image->frame(), (kit::Rect { 10, 10, 80, 80 }));
    EXPECT_EQ(image->contentMode(), kit::ContentMode::ScaleAspectFit);
    EXPECT_EQ(title->frame().origin, (kit::Point { 100, 10 }));
    // The message starts 10 below the title.
    EXPECT_EQ(message->frame().origin, (kit::Point { 100, title->frame().maxY() + 10 }));
    EXPECT_EQ(title->frame().width(), message->frame().width());
    // Text width is capped at 0.8 of the host minus the 80-point image.
    EXPECT_LE(message->frame().width(), 390 * 0.8 - 80);
    EXPECT_EQ(toast->bounds().width(), message->frame().maxX() + 10);
    // The bubble is at least 100 tall: the image plus 10 above and below.
    EXPECT_EQ(toast->bounds().height(), std::max(message->frame().maxY() + 10, 100.0));
}

TEST_F(ToastTest, imageOnlyAndTitleOnlyBubblesHoldTheirContents)
{
    presentToast(*host, std::nullopt, 3.0, ToastPosition::center, std::nullopt, testImage(), ToastManager::shared().style, {});
    presentToast(*host, std::nullopt, 3.0, ToastPosition::center, "Heads up", nullptr, ToastManager::shared().style, {});
    ASSERT_EQ(host->subviews().size(), 2u);

    const auto imageToast = host->subviews()[0];
    // An image-only bubble is 80 + 2 x 10 each way.
    EXPECT_EQ(imageToast->bounds().size, (kit::Size { 100, 100 }));

    const auto titleToast = host->subviews()[1];
    auto title = labelAt(*titleToast, 0);
    ASSERT_TRUE(title);
    EXPECT_EQ(title->frame().origin, (kit::Point { 10, 10 }));
    EXPECT_EQ(titleToast->bounds().size, (kit::Size { title->frame().maxX() + 10, title->frame().maxY() + 10 }));
}

TEST_F(ToastTest, toastShadowIsAlwaysBlackWhileTheActivityBubbleUsesTheStyleColour)
{
    auto& shared = ToastManager::shared().style;
    shared.displayShadow = true;
    shared.shadowColor = kit::Color::systemRed();
    auto toast = present("Shadowed");
    showActivityBubble(*host, ToastPosition::center);
    auto bubble = host->subviews().back();

    // The message toast's shadow ignores the style's red colour; only the activity bubble uses it.
    EXPECT_EQ(toast->shadowColor(), kit::Color::black());
    EXPECT_EQ(toast->shadowOpacity(), 0.8f);
    EXPECT_EQ(toast->shadowRadius(), 6.0);
    EXPECT_EQ(toast->shadowOffset(), (kit::Size { 4, 4 }));
    EXPECT_EQ(bubble->shadowColor(), kit::Color::systemRed());
    EXPECT_EQ(bubble->shadowOpacity(), 0.8f);

    shared.displayShadow = false;
    auto plain = present("Plain");
    // With the shadow turned off, the next toast gets no shadow colour and zero opacity.
    EXPECT_FALSE(plain->shadowColor().has_value());
    EXPECT_EQ(plain->shadowOpacity(), 0.0f);
}

enum class Ending { Timer, Tap, TapDuringFadeIn, DismissAll, DroppedFromQueue };

struct EndingCase {
    const char* name;
    Ending ending;
    // From the ending to the moment nothing may hold the toast any more.
    double settle;
};

class ToastLifetime : public ToastTest, public ::testing::WithParamInterface<EndingCase> { };

// Once a toast is over, nothing the component made keeps the host or the toast alive: an
// invalidated timer lets go at once, the late timer of a cut-short fade-in when it fires.
TEST_P(ToastLifetime, finishedToastLeavesNothingBehind)
{
    // A separate host held only by this pointer and the window; it sits at the origin, so toast
    // centres are window points for sendTap below.
    auto ownHost = kit::View::make({ 0, 0, 390, 844 });
    window->addSubview(ownHost);
    std::weak_ptr<kit::View> weakHost = ownHost;
    bool completed = false;
    ToastCompletion completion = [&completed](bool) { completed = true; };

    std::weak_ptr<kit::View> weakToast;
    if (GetParam().ending == Ending::DroppedFromQueue) {
        ToastManager::shared().isQueueEnabled = true;
        // This toast takes the screen, so the custom view waits in the queue and is then dropped.
        presentToast(*ownHost, "Shown", 3.0, ToastPosition::bottom, std::nullopt, nullptr, ToastStyle {}, {});
        auto waiting = kit::View::make({ 0, 0, 100, 40 });
        weakToast = waiting;
        showToastView(*ownHost, waiting, 3.0, ToastPosition::bottom, completion);
        emptyToastQueue(*ownHost);
    } else {
        presentToast(*ownHost, "Going", 3.0, ToastPosition::bottom, std::nullopt, nullptr, ToastStyle {}, completion);
        auto toast = ownHost->subviews().back();
        weakToast = toast;
        switch (GetParam().ending) {
        case Ending::Timer:
        case Ending::DroppedFromQueue:
            break;
        case Ending::Tap:
            loop.runFor(1);
            window->sendTap(toast->center());
            break;
        case Ending::TapDuringFadeIn:
            loop.runFor(0.05);
            window->sendTap(toast->center());
            break;
        case Ending::DismissAll:
            loop.runFor(0.5);
            dismissAllToasts(*ownHost, true, true);
            break;
        }
    }
    loop.runFor(GetParam().settle);
    // A dropped toast never completes; every other one does.
    EXPECT_EQ(completed, GetParam().ending != Ending::DroppedFromQueue);

    // The window owns the host too, so it must be removed before the last reference is dropped.
    ownHost->removeFromSuperview();
    ownHost.reset();
    EXPECT_TRUE(weakHost.expired());
    EXPECT_TRUE(weakToast.expired());
}

// A timer ending needs 3.4 s; a tap or dismiss-all needs the 0.2 s fade-out; a tap at 0.05 s waits
// until 3.25 s so the late fade-in timer, due at 0.2 + 3 = 3.2 s, has fired; a dropped toast waits
// for the shown one to leave.
INSTANTIATE_TEST_SUITE_P(Endings, ToastLifetime,
    ::testing::Values(EndingCase { "timer", Ending::Timer, 3.4 + tick }, EndingCase { "tap", Ending::Tap, 0.2 + tick },
        EndingCase { "tapDuringFadeIn", Ending::TapDuringFadeIn, 3.2 }, EndingCase { "dismissAll", Ending::DismissAll, 0.2 + tick },
        EndingCase { "droppedFromQueue", Ending::DroppedFromQueue, 3.4 + tick }),
    [](const auto& info) { return std::string(info.param.name); });

}
}

/*
 * Checks how view controllers load, appear, present, dismiss and come out of a storyboard, driving
 * a real window and a test main loop. Recorder appends "name.event " to one shared string, so the
 * order of callbacks across several controllers can be compared as a single string. Stage owns the
 * loop, that string and a 390 x 844 window. Each test sets a root controller, makes the window key
 * and visible, and then advances the loop with runUntilIdle or runFor so that transitions and
 * deferred completions can finish. The trace is cleared between phases, so each expectation covers
 * only the steps since the last clear.
 */
#include "kit/foundation/DispatchQueue.h"
#include "kit/ui/ClassRegistry.h"
#include "kit/ui/NavigationController.h"
#include "kit/ui/Storyboard.h"
#include "kit/ui/StoryboardSegue.h"
#include "kit/ui/ViewController.h"
#include "kit/ui/Window.h"
#include "tests/support/MainLoop.h"

#include <gtest/gtest.h>

using namespace kit;

namespace {

// Records its life-cycle callbacks as text.
class Recorder : public ViewController {
public:
    // The trace is held by raw pointer, so the string must outlive the recorder; Stage keeps it
    // alive longer than the window and the controllers the window holds.
    explicit Recorder(std::string name, std::string* trace)
        : m_name(std::move(name))
        , m_trace(trace)
    {
    }
    void viewDidLoad() override { log("load"); }
    void viewWillAppear(bool) override { log("willAppear"); }
    void viewDidAppear(bool) override { log("didAppear"); }
    // isBeingDismissed separates being dismissed from merely being covered by a full-screen
    // presentation, which logs the plain event names.
    void viewWillDisappear(bool) override { log(isBeingDismissed() ? "willDisappear(dismissing)" : "willDisappear"); }
    void viewDidDisappear(bool) override { log(isBeingDismissed() ? "didDisappear(dismissing)" : "didDisappear"); }
    // The destination is kept so a test can compare it with whatever ends up presented once the
    // segue has run.
    void prepareForSegue(StoryboardSegue& segue, const std::shared_ptr<Object>&) override
    {
        log("prepare " + segue.identifier());
        prepared = segue.destinationViewController();
    }
    std::shared_ptr<ViewController> prepared;

private:
    // Every event ends with a space, which is why each expected trace also ends with one.
    void log(const std::string& event) { *m_trace += m_name + "." + event + " "; }
    std::string m_name;
    std::string* m_trace;
};

// Members are destroyed in reverse order, so the window and its controllers go before the trace
// their recorders write to.
struct Stage {
    vexo::test::MainLoop loop;
    std::string trace;
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect { 0, 0, 390, 844 });
};

}

TEST(ViewController, theViewLoadsOnFirstAccessAndAppearsWithTheWindow)
{
    Stage stage;
    auto root = std::make_shared<Recorder>("root", &stage.trace);
    // Setting the root alone does not load its view; loading waits until the view is first needed.
    stage.window->setRootViewController(root);
    EXPECT_FALSE(root->isViewLoaded());
    // load and willAppear run synchronously here, while didAppear waits for a turn of the loop.
    stage.window->makeKeyAndVisible();
    EXPECT_EQ(stage.trace, "root.load root.willAppear ");
    stage.loop.runUntilIdle();
    EXPECT_EQ(stage.trace, "root.load root.willAppear root.didAppear ");
    EXPECT_EQ(root->view()->window(), stage.window.get());
    // The root view fills the window: its frame is the window's bounds, (0, 0, 390, 844).
    EXPECT_EQ(root->view()->frame(), stage.window->bounds());
}

TEST(ViewController, presentAndDismissRunTheirCompletionsAfterTheTransition)
{
    Stage stage;
    auto root = std::make_shared<Recorder>("root", &stage.trace);
    stage.window->setRootViewController(root);
    stage.window->makeKeyAndVisible();
    stage.loop.runUntilIdle();
    stage.trace.clear();

    auto sheet = std::make_shared<Recorder>("sheet", &stage.trace);
    bool presented = false;
    // The links between the two controllers are set at once, but the completion waits for the
    // animated transition to finish.
    root->presentViewController(sheet, true, [&] { presented = true; });
    EXPECT_EQ(root->presentedViewController(), sheet);
    EXPECT_EQ(sheet->presentingViewController(), root);
    EXPECT_TRUE(sheet->isBeingPresented());
    EXPECT_FALSE(presented);
    stage.loop.runFor(0.3);
    EXPECT_TRUE(presented);
    EXPECT_EQ(stage.trace, "sheet.load sheet.willAppear sheet.didAppear ");

    // Presenting again over the same hierarchy does nothing, and its completion never runs.
    bool second = false;
    // The refused request's completion is still not called after a full second, and the sheet
    // stays presented.
    root->presentViewController(std::make_shared<Recorder>("other", &stage.trace), false, [&] { second = true; });
    stage.loop.runFor(1);
    EXPECT_FALSE(second);
    EXPECT_EQ(root->presentedViewController(), sheet);

    stage.trace.clear();
    bool dismissed = false;
    sheet->dismissViewControllerAnimated(true, [&] { dismissed = true; });
    EXPECT_FALSE(dismissed);
    stage.loop.runFor(0.3);
    EXPECT_TRUE(dismissed);
    EXPECT_EQ(stage.trace, "sheet.willDisappear(dismissing) sheet.didDisappear(dismissing) ");
    // The dismissing flag lasts only through the transition and is cleared afterwards.
    EXPECT_FALSE(sheet->isBeingDismissed());
    EXPECT_FALSE(root->presentedViewController());
    EXPECT_FALSE(sheet->view()->window());

    // Nothing to dismiss: the completion still runs, on a later turn.
    bool nothing = false;
    // Even with nothing to dismiss, the completion is deferred rather than called inside the call.
    sheet->dismissViewControllerAnimated(true, [&] { nothing = true; });
    EXPECT_FALSE(nothing);
    stage.loop.runUntilIdle();
    EXPECT_TRUE(nothing);
}

TEST(ViewController, dismissingFromTheRootRemovesEverythingPresentedOverIt)
{
    Stage stage;
    auto navigation = std::make_shared<NavigationController>(std::make_shared<Recorder>("main", &stage.trace));
    stage.window->setRootViewController(navigation);
    stage.window->makeKeyAndVisible();
    auto first = std::make_shared<Recorder>("first", &stage.trace);
    auto second = std::make_shared<Recorder>("second", &stage.trace);
    first->setModalPresentationStyle(ModalPresentationStyle::FullScreen);
    // A child presents on behalf of its hierarchy's root.
    navigation->topViewController()->presentViewController(first, false);
    stage.loop.runUntilIdle();
    // The presenting controller is the navigation controller, not the main child that asked.
    EXPECT_EQ(first->presentingViewController(), navigation);
    first->presentViewController(second, false);
    stage.loop.runUntilIdle();
    // The child reports the presentation its container owns.
    EXPECT_EQ(navigation->topViewController()->presentedViewController(), first);

    stage.trace.clear();
    // A single dismissal from the root removes first and also second, which was presented over
    // first.
    navigation->dismissViewControllerAnimated(false);
    stage.loop.runUntilIdle();
    EXPECT_FALSE(navigation->presentedViewController());
    EXPECT_FALSE(first->view()->window());
    EXPECT_FALSE(second->view()->window());
    // The full-screen presentation had hidden the main screen, which now reappears.
    EXPECT_NE(stage.trace.find("first.willDisappear(dismissing)"), std::string::npos) << stage.trace;
    EXPECT_NE(stage.trace.find("second.willDisappear(dismissing)"), std::string::npos) << stage.trace;
    EXPECT_NE(stage.trace.find("main.didAppear"), std::string::npos) << stage.trace;
}

TEST(ViewController, aDismissedControllerIsBeingDismissedThroughBothDisappearCallbacks)
{
    Stage stage;
    auto root = std::make_shared<Recorder>("root", &stage.trace);
    stage.window->setRootViewController(root);
    stage.window->makeKeyAndVisible();
    stage.loop.runUntilIdle();

    // A child of the presented container answers for the container being dismissed.
    auto inner = std::make_shared<Recorder>("inner", &stage.trace);
    auto navigation = std::make_shared<NavigationController>(inner);
    navigation->setModalPresentationStyle(ModalPresentationStyle::FullScreen);
    stage.trace.clear();
    root->presentViewController(navigation, true);
    stage.loop.runFor(0.3);
    // Being covered is not being dismissed.
    EXPECT_EQ(stage.trace, "root.willDisappear inner.load inner.willAppear inner.didAppear root.didDisappear ");

    stage.trace.clear();
    // Dismissing from inner dismisses the navigation controller it sits in, and inner is flagged
    // as dismissing at once.
    inner->dismissViewControllerAnimated(true);
    EXPECT_TRUE(inner->isBeingDismissed());
    stage.loop.runFor(0.3);
    // Each side gets its will-callback before either gets its did-callback.
    EXPECT_EQ(stage.trace, "inner.willDisappear(dismissing) root.willAppear inner.didDisappear(dismissing) root.didAppear ");
    EXPECT_FALSE(navigation->isBeingDismissed());
    EXPECT_FALSE(inner->isBeingDismissed());
}

TEST(ViewController, aPresentationAskedForDuringADismissalWaitsForItToFinish)
{
    Stage stage;
    auto root = std::make_shared<Recorder>("root", &stage.trace);
    stage.window->setRootViewController(root);
    stage.window->makeKeyAndVisible();
    auto picker = std::make_shared<Recorder>("picker", &stage.trace);
    root->presentViewController(picker, true);
    stage.loop.runFor(0.3);

    // The picker goes away and, one turn later, the screen asks for an alert.
    stage.trace.clear();
    auto alert = std::make_shared<Recorder>("alert", &stage.trace);
    bool alertShown = false;
    // The dismissal is animated, and the presentation is queued for a later turn, so it arrives
    // while the dismissal is still running.
    picker->dismissViewControllerAnimated(true, [&] { stage.trace += "dismissed "; });
    DispatchQueue::main().async([&] {
        root->presentViewController(alert, true, [&] { alertShown = true; });
    });
    stage.loop.runUntilIdle();
    // The queued request has run but has to wait, so the picker is still what is presented.
    EXPECT_EQ(root->presentedViewController(), picker);
    stage.loop.runFor(0.3);
    EXPECT_EQ(root->presentedViewController(), alert);
    EXPECT_FALSE(alertShown);
    stage.loop.runFor(0.3);
    EXPECT_TRUE(alertShown);
    // The dismissal's completion runs before the alert starts loading.
    EXPECT_EQ(stage.trace, "picker.willDisappear(dismissing) picker.didDisappear(dismissing) dismissed alert.load alert.willAppear alert.didAppear ");

    // Over a presentation that stays, a second one is refused, and the log says why.
    bool otherShown = false;
    // The refusal is reported on standard error, so that stream is captured to check the reason.
    testing::internal::CaptureStderr();
    root->presentViewController(std::make_shared<Recorder>("other", &stage.trace), false, [&] { otherShown = true; });
    const std::string log = testing::internal::GetCapturedStderr();
    stage.loop.runFor(1);
    EXPECT_FALSE(otherShown);
    EXPECT_EQ(root->presentedViewController(), alert);
    EXPECT_NE(log.find("already presents"), std::string::npos) << log;
}

TEST(ViewController, theNavigationRootLoadsAfterItsContainerAndSeguesPrepareFirst)
{
    Stage stage;
    // The "class" field of a scene looks up these names in the shared registry; the factories
    // write to this stage's trace.
    ClassRegistry::shared().registerClass("TestRecorderA", [&] { return std::static_pointer_cast<Object>(std::make_shared<Recorder>("a", &stage.trace)); });
    ClassRegistry::shared().registerClass("TestRecorderB", [&] { return std::static_pointer_cast<Object>(std::make_shared<Recorder>("b", &stage.trace)); });
    auto storyboard = Storyboard::fromJSON("Test", json::Value::parse(R"({
        "initialViewController": "nav",
        "scenes": {
            "nav": { "class": "NavigationController", "rootViewController": "a" },
            "a": { "class": "TestRecorderA", "title": "A", "segues": { "next": { "destination": "b", "kind": "present" } } },
            "b": { "class": "TestRecorderB" }
        }
    })"));
    // Instantiation builds the navigation controller together with its root scene "a", whose title
    // comes from the JSON.
    auto navigation = std::dynamic_pointer_cast<NavigationController>(storyboard->instantiateInitialViewController());
    ASSERT_TRUE(navigation);
    auto a = std::dynamic_pointer_cast<Recorder>(navigation->topViewController());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->title(), "A");
    // An identifier with no scene gives a null controller.
    EXPECT_FALSE(storyboard->instantiateViewController("missing"));

    stage.window->setRootViewController(navigation);
    stage.window->makeKeyAndVisible();
    stage.loop.runUntilIdle();
    // The navigation controller is not a Recorder, so only a's callbacks appear, and a loads only
    // once the window shows it.
    EXPECT_EQ(stage.trace, "a.load a.willAppear a.didAppear ");

    stage.trace.clear();
    a->performSegue("next", nullptr);
    ASSERT_TRUE(a->prepared);
    // prepareForSegue runs before the destination loads, so the trace starts with the prepare step
    // followed by b.load.
    EXPECT_TRUE(stage.trace.starts_with("a.prepare next b.load")) << stage.trace;
    stage.loop.runFor(0.5);
    // A "present" segue puts the destination over the navigation controller, the root of a's
    // hierarchy.
    EXPECT_EQ(navigation->presentedViewController(), a->prepared);
    // No expectation follows; an unknown identifier only has to let the call and the loop turns
    // complete.
    a->performSegue("unknown", nullptr);
    stage.loop.runFor(0.5);
}

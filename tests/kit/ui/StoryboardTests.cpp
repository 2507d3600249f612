/*
 * Tests Storyboard and AlertController. A JSON storyboard is built into controllers, views and
 * properties, and outlets and actions are bound by name through the controller's connectOutlet and
 * actionForSelector overrides. Bad keys and values do not throw: they are gathered in problems()
 * as messages that name the storyboard and scene, while the rest of the scene is still built. The
 * alert test checks key-value setting on AlertAction, the centred box over a dimming view, and a
 * handler that runs once, after dismissal.
 */
#include "kit/ui/AlertController.h"
#include "kit/ui/Button.h"
#include "kit/ui/ClassRegistry.h"
#include "kit/ui/ImageView.h"
#include "kit/ui/Label.h"
#include "kit/ui/NavigationBar.h"
#include "kit/ui/NavigationController.h"
#include "kit/ui/Storyboard.h"
#include "kit/ui/TextField.h"
#include "kit/ui/ViewController.h"
#include "kit/ui/Window.h"
#include "tests/support/MainLoop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kit;

namespace {

// The scene creates this controller by the name "TestScreen" once it is registered.
class Screen : public ViewController {
public:
    // Held as weak_ptr: the view hierarchy keeps the label and button alive, and the controller
    // only refers to them.
    std::weak_ptr<Label> titleLabel;
    std::weak_ptr<Button> goButton;
    int pressed { 0 };

    // Claims two outlet names and passes every other name to the base class, returning its result.
    bool connectOutlet(std::string_view name, const std::shared_ptr<Object>& object) override
    {
        if (name == "titleLabel")
            return assignOutlet(titleLabel, object);
        if (name == "goButton")
            return assignOutlet(goButton, object);
        return ViewController::connectOutlet(name, object);
    }
    // Returns a handler for "go:" and leaves every other selector to the base class.
    Action actionForSelector(std::string_view selector) override
    {
        if (selector == "go:")
            return [this](const std::shared_ptr<Object>& sender) {
                // Counts only presses whose sender is the button connected as goButton.
                if (sender == goButton.lock())
                    ++pressed;
            };
        return ViewController::actionForSelector(selector);
    }
};

}

TEST(Storyboard, buildsTheSceneViewAndConnectsOutletsAndActionsByName)
{
    vexo::test::MainLoop loop;
    // Registration comes before instantiation, so the scene's class name can be resolved.
    ClassRegistry::shared().registerClass<Screen>("TestScreen");
    auto storyboard = Storyboard::fromJSON("Test", json::Value::parse(R"({
        "initialViewController": "screen",
        "scenes": { "screen": { "class": "TestScreen", "view": {
            "class": "View", "frame": [0, 0, 390, 844], "properties": { "backgroundColor": "#112233" },
            "subviews": [
                { "class": "Label", "id": "title", "frame": [20, 100, 200, 30],
                  "properties": { "text": "Hello", "font": { "size": 20, "weight": "bold" }, "textAlignment": "center" } },
                { "class": "Button", "id": "go", "frame": [20, 200, 100, 44], "autoresizing": ["flexibleLeftMargin"],
                  "properties": { "title": "Go", "accessibilityIdentifier": "go" },
                  "actions": [ { "event": "touchUpInside", "selector": "go:" } ] }
            ] },
            "outlets": { "titleLabel": "title", "goButton": "go" } } }
    })"));
    // dynamic_pointer_cast yields null if the scene was built as some other class, which the
    // ASSERT catches.
    auto screen = std::dynamic_pointer_cast<Screen>(storyboard->instantiateInitialViewController());
    ASSERT_TRUE(screen);
    auto window = std::make_shared<Window>(Rect { 0, 0, 390, 844 });
    window->setRootViewController(screen);
    window->makeKeyAndVisible();
    // Runs pending work so the scene is on screen before the checks.
    loop.runUntilIdle();

    auto title = screen->titleLabel.lock();
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), "Hello");
    EXPECT_EQ(title->font().pointSize, 20);
    EXPECT_EQ(screen->view()->backgroundColor(), Color::fromHex("#112233"));
    auto button = screen->goButton.lock();
    ASSERT_TRUE(button);
    EXPECT_EQ(button->accessibilityIdentifier(), "go");
    // 70, 222 is the centre of the go button's frame (x 20 to 120, y 200 to 244), so the tap sends
    // touchUpInside and calls go:.
    window->sendTap({ 70, 222 });
    EXPECT_EQ(screen->pressed, 1);
    // A valid storyboard reports no problems at all.
    EXPECT_EQ(storyboard->problems(), std::vector<std::string> {});
}

// Each bad storyboard names its storyboard, scene and the key or name that is wrong; the
// rest of the scene is still built, and a bad value is not replaced by a default.
TEST(Storyboard, reportsUnknownKeysAndValuesWithTheStoryboardAndScene)
{
    vexo::test::MainLoop loop;
    struct Case {
        const char* name;
        const char* view;
        std::vector<std::string> expected;
    };
    // Each expected message starts with the storyboard and scene. It then says either that the
    // class has no such key, or prints the rejected value as compact JSON with its key and class.
    const Case cases[] {
        { "typoInKey", R"({ "class": "Label", "properties": { "text": "Kept", "textColr": "#ff0000" } })",
            { "Fixture.storyboard, scene \"broken\": Label has no key \"textColr\"" } },
        { "keyOfAnotherClass", R"({ "class": "View", "properties": { "contentMode": "center" } })",
            { "Fixture.storyboard, scene \"broken\": View has no key \"contentMode\"" } },
        { "badContentMode", R"({ "class": "ImageView", "properties": { "contentMode": "scaleAspectFitt" } })",
            { "Fixture.storyboard, scene \"broken\": \"scaleAspectFitt\" is not a value for the key \"contentMode\" of ImageView" } },
        { "badAlignmentInASubview", R"({ "subviews": [ { "class": "Label", "properties": { "textAlignment": "middle" } } ] })",
            { "Fixture.storyboard, scene \"broken\": \"middle\" is not a value for the key \"textAlignment\" of Label" } },
        { "badFontWeight", R"({ "class": "Label", "properties": { "font": { "size": 12, "weight": "heavy" } } })",
            { "Fixture.storyboard, scene \"broken\": {\"size\":12,\"weight\":\"heavy\"} is not a value for the key \"font\" of Label" } },
        { "wrongType", R"({ "class": "View", "properties": { "hidden": "yes" } })",
            { "Fixture.storyboard, scene \"broken\": \"yes\" is not a value for the key \"hidden\" of View" } },
        { "missingColour", R"({ "class": "View", "properties": { "backgroundColor": "noSuchColour" } })",
            { "Fixture.storyboard, scene \"broken\": \"noSuchColour\" is not a value for the key \"backgroundColor\" of View" } },
        { "badAutoresizing", R"({ "class": "View", "autoresizing": ["flexibleWidht"] })",
            { "Fixture.storyboard, scene \"broken\": \"flexibleWidht\" is not an autoresizing flag of View" } },
        // Numbers of the wrong type or range are reported, never thrown.
        { "frameWithText", R"({ "class": "Label", "frame": ["0", 0, 10, 10] })",
            { "Fixture.storyboard, scene \"broken\": the frame of Label is not [x, y, width, height]: [\"0\",0,10,10]" } },
        { "frameTooShort", R"({ "class": "View", "frame": [0, 0, 10] })",
            { "Fixture.storyboard, scene \"broken\": the frame of View is not [x, y, width, height]: [0,0,10]" } },
        { "integerBeyondInt", R"({ "class": "Label", "properties": { "numberOfLines": 4294967296 } })",
            { "Fixture.storyboard, scene \"broken\": 4294967296 is not a value for the key \"numberOfLines\" of Label" } },
        { "integerAsText", R"({ "class": "View", "properties": { "tag": "7" } })",
            { "Fixture.storyboard, scene \"broken\": \"7\" is not a value for the key \"tag\" of View" } },
        { "fractionForAnInteger", R"({ "class": "View", "properties": { "tag": 1.5 } })",
            { "Fixture.storyboard, scene \"broken\": 1.5 is not a value for the key \"tag\" of View" } },
    };
    for (const auto& c : cases) {
        // Each case's view JSON is spliced into a one-scene storyboard whose scene is named
        // "broken" and is the initial one.
        auto storyboard = Storyboard::fromJSON("Fixture", json::Value::parse(R"({ "initialViewController": "broken",
            "scenes": { "broken": { "class": "ViewController", "view": )" + std::string(c.view) + "} } }"));
        auto controller = storyboard->instantiateInitialViewController();
        // Even with a bad key or value, a controller and its view are still built.
        ASSERT_TRUE(controller) << c.name;
        ASSERT_TRUE(controller->view()) << c.name;
        EXPECT_EQ(storyboard->problems(), c.expected) << c.name;
    }

    // The valid property beside a typo is applied; a bad content mode leaves the mode as it was.
    auto storyboard = Storyboard::fromJSON("Fixture", json::Value::parse(R"({ "scenes": { "broken": { "view": { "subviews": [
        { "class": "Label", "properties": { "text": "Kept", "textColr": "#ff0000" } },
        { "class": "ImageView", "properties": { "contentMode": "center" } },
        { "class": "ImageView", "properties": { "contentMode": "scaleAspectFitt" } } ] } } } })"));
    auto view = storyboard->instantiateViewController("broken")->view();
    ASSERT_EQ(view->subviews().size(), 3u);
    EXPECT_EQ(std::dynamic_pointer_cast<Label>(view->subviews()[0])->text(), "Kept");
    EXPECT_EQ(std::dynamic_pointer_cast<ImageView>(view->subviews()[1])->contentMode(), ContentMode::Center);
    // A fresh ImageView supplies the mode, to show the bad value left it unchanged.
    EXPECT_EQ(std::dynamic_pointer_cast<ImageView>(view->subviews()[2])->contentMode(), ImageView().contentMode());
}

// Scene-level names are checked the same way as view properties.
TEST(Storyboard, reportsBadScenePresentationStylesAndNavigationBarKeys)
{
    vexo::test::MainLoop loop;
    // The "nav" scene takes "sheet" as its root controller, so both scenes are built from one
    // call.
    auto storyboard = Storyboard::fromJSON("Fixture", json::Value::parse(R"({ "scenes": {
        "nav": { "class": "NavigationController", "rootViewController": "sheet",
                 "navigationBar": { "properties": { "barTint": "#ffffff", "tintColor": "#ff0000" } } },
        "sheet": { "class": "ViewController", "modalPresentationStyle": "fullscreen" } } })"));
    auto navigation = std::dynamic_pointer_cast<NavigationController>(storyboard->instantiateViewController("nav"));
    ASSERT_TRUE(navigation);
    // The valid tintColor is applied despite the misspelt key beside it.
    EXPECT_EQ(navigation->navigationBar()->tintColor(), Color::fromHex("#ff0000"));
    // The unknown style is not applied, and the default, Automatic, remains.
    EXPECT_EQ(navigation->viewControllers().front()->modalPresentationStyle(), ModalPresentationStyle::Automatic);
    EXPECT_EQ(storyboard->problems(), (std::vector<std::string> {
        "Fixture.storyboard, scene \"sheet\": unknown modalPresentationStyle \"fullscreen\"",
        "Fixture.storyboard, scene \"nav\": NavigationBar has no key \"barTint\"",
    }));
}

TEST(AlertController, anActionDismissesTheAlertAndItsHandlerRunsOnceItHasGone)
{
    vexo::test::MainLoop loop;
    auto root = std::make_shared<ViewController>();
    auto window = std::make_shared<Window>(Rect { 0, 0, 390, 844 });
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    loop.runUntilIdle();

    // The alert has no title and "Processing..." as its message.
    auto alert = AlertController::make(std::nullopt, std::string("Processing..."), AlertController::Style::Alert);
    int handled = 0;
    // Starts as true, so the check below passes only if the handler ran and found nothing
    // presented.
    bool presentedWhenHandled = true;
    auto cancel = AlertAction::make(std::string("Cancel"), AlertAction::Style::Default, [&](AlertAction&) {
        ++handled;
        presentedWhenHandled = root->presentedViewController() != nullptr;
    });
    // A Color for titleTextColor is Set, a string for the same key is InvalidValue, and an unknown
    // key is UnknownKey.
    EXPECT_EQ(cancel->setValueForKey("titleTextColor", std::any(Color::systemRed())), KeyValueResult::Set);
    EXPECT_EQ(cancel->setValueForKey("titleTextColor", std::any(std::string("red"))), KeyValueResult::InvalidValue);
    EXPECT_EQ(cancel->setValueForKey("somethingElse", std::any(1)), KeyValueResult::UnknownKey);
    alert->addAction(cancel);
    alert->addTextField([](TextField& field) { field.setPlaceholder(std::string("Address")); });
    root->presentViewController(alert, true);
    // Half a second lets the presentation animation finish.
    loop.runFor(0.5);

    // The box is centred, over a dimming view that covers the window.
    const Rect box = alert->view()->frame();
    // The window's centre: 390 / 2 = 195 and 844 / 2 = 422.
    EXPECT_NEAR(box.midX(), 195, 1e-9);
    EXPECT_NEAR(box.midY(), 422, 1e-9);
    EXPECT_EQ(alert->buttonForAction(*cancel)->titleColor(), Color::systemRed());
    // The view behind does not take the tap: the dimming view is over it.
    EXPECT_NE(window->hitTest({ 10, 10 }), root->view());

    alert->textFields().front()->insertText("http://x");
    EXPECT_EQ(alert->textFields().front()->text(), "http://x");

    auto button = alert->buttonForAction(*cancel);
    // Converts the button's centre with a null target view, giving the point that is passed to the
    // window's sendTap.
    const Point centre = button->convertPointToView({ button->bounds().midX(), button->bounds().midY() }, nullptr);
    window->sendTap(centre);
    // A second tap during dismissal must not run the handler again.
    window->sendTap(centre);
    // The handler does not run during the tap itself.
    EXPECT_EQ(handled, 0);
    loop.runFor(0.5);
    EXPECT_EQ(handled, 1);
    // By the time the handler ran, the alert was no longer presented.
    EXPECT_FALSE(presentedWhenHandled);
    EXPECT_FALSE(alert->view()->window());
    // With the dimming view gone, the root's view takes taps again.
    EXPECT_EQ(window->hitTest({ 10, 10 }), root->view());
}

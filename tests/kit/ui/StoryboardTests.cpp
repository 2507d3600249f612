#include "kit/ui/AlertController.h"
#include "kit/ui/Button.h"
#include "kit/ui/ClassRegistry.h"
#include "kit/ui/Label.h"
#include "kit/ui/Storyboard.h"
#include "kit/ui/TextField.h"
#include "kit/ui/ViewController.h"
#include "kit/ui/Window.h"
#include "tests/support/MainLoop.h"

#include <gtest/gtest.h>

using namespace kit;

namespace {

class Screen : public ViewController {
public:
    std::weak_ptr<Label> titleLabel;
    std::weak_ptr<Button> goButton;
    int pressed { 0 };

    bool connectOutlet(std::string_view name, const std::shared_ptr<Object>& object) override
    {
        if (name == "titleLabel")
            return assignOutlet(titleLabel, object);
        if (name == "goButton")
            return assignOutlet(goButton, object);
        return ViewController::connectOutlet(name, object);
    }
    Action actionForSelector(std::string_view selector) override
    {
        if (selector == "go:")
            return [this](const std::shared_ptr<Object>& sender) {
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
    auto screen = std::dynamic_pointer_cast<Screen>(storyboard->instantiateInitialViewController());
    ASSERT_TRUE(screen);
    auto window = std::make_shared<Window>(Rect { 0, 0, 390, 844 });
    window->setRootViewController(screen);
    window->makeKeyAndVisible();
    loop.runUntilIdle();

    auto title = screen->titleLabel.lock();
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), "Hello");
    EXPECT_EQ(title->font().pointSize, 20);
    EXPECT_EQ(screen->view()->backgroundColor(), Color::fromHex("#112233"));
    auto button = screen->goButton.lock();
    ASSERT_TRUE(button);
    EXPECT_EQ(button->accessibilityIdentifier(), "go");
    window->sendTap({ 70, 222 });
    EXPECT_EQ(screen->pressed, 1);
}

TEST(AlertController, anActionDismissesTheAlertAndItsHandlerRunsOnceItHasGone)
{
    vexo::test::MainLoop loop;
    auto root = std::make_shared<ViewController>();
    auto window = std::make_shared<Window>(Rect { 0, 0, 390, 844 });
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    loop.runUntilIdle();

    auto alert = AlertController::make(std::nullopt, std::string("Processing..."), AlertController::Style::Alert);
    int handled = 0;
    bool presentedWhenHandled = true;
    auto cancel = AlertAction::make(std::string("Cancel"), AlertAction::Style::Default, [&](AlertAction&) {
        ++handled;
        presentedWhenHandled = root->presentedViewController() != nullptr;
    });
    EXPECT_TRUE(cancel->setValueForKey("titleTextColor", std::any(Color::systemRed())));
    EXPECT_FALSE(cancel->setValueForKey("titleTextColor", std::any(std::string("red"))));
    EXPECT_FALSE(cancel->setValueForKey("somethingElse", std::any(1)));
    alert->addAction(cancel);
    alert->addTextField([](TextField& field) { field.setPlaceholder(std::string("Address")); });
    root->presentViewController(alert, true);
    loop.runFor(0.5);

    // The box is centred, over a dimming view that covers the window.
    const Rect box = alert->view()->frame();
    EXPECT_NEAR(box.midX(), 195, 1e-9);
    EXPECT_NEAR(box.midY(), 422, 1e-9);
    EXPECT_EQ(alert->buttonForAction(*cancel)->titleColor(), Color::systemRed());
    // The view behind does not take the tap: the dimming view is over it.
    EXPECT_NE(window->hitTest({ 10, 10 }), root->view());

    alert->textFields().front()->insertText("http://x");
    EXPECT_EQ(alert->textFields().front()->text(), "http://x");

    auto button = alert->buttonForAction(*cancel);
    const Point centre = button->convertPointToView({ button->bounds().midX(), button->bounds().midY() }, nullptr);
    window->sendTap(centre);
    window->sendTap(centre);
    EXPECT_EQ(handled, 0);
    loop.runFor(0.5);
    EXPECT_EQ(handled, 1);
    EXPECT_FALSE(presentedWhenHandled);
    EXPECT_FALSE(alert->view()->window());
    EXPECT_EQ(window->hitTest({ 10, 10 }), root->view());
}

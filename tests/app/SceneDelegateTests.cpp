/*
 * Checks the scene delegate against the app's Main storyboard and against incoming links and quick
 * actions. Links and actions arrive directly, through application launch arguments, or through the
 * shared application's delivery calls. RootCounter swaps the shared class registry's factory for
 * "NavigationController" so a test can count how many root navigation controllers get built. Each
 * test makes its AppEnvironment first and drives its run loop to let queued work finish. Where a
 * RootCounter is made, before or after finishLaunching, decides whether the storyboard's initial
 * root is counted.
 */
#include "app/NavigationController.h"
#include "app/SceneDelegate.h"
#include "kit/foundation/Bundle.h"
#include "kit/foundation/FileManager.h"
#include "kit/ui/Application.h"
#include "kit/ui/ClassRegistry.h"
#include "kit/ui/NavigationController.h"
#include "kit/ui/Storyboard.h"
#include "kit/ui/Window.h"
#include "screens/main/ViewController.h"
#include "tests/app/AppEnvironment.h"

#include <gtest/gtest.h>

using namespace vexo;

namespace {

// Counts the root navigation controllers made from the storyboard.
class RootCounter {
public:
    // Registers under the class name the storyboard asks for, so instantiations of that name made
    // through the registry pass through this factory. The factory counts each one and still
    // returns the app's own NavigationController, so the scene goes on behaving as it normally
    // would.
    RootCounter()
    {
        kit::ClassRegistry::shared().registerClass("NavigationController", [this] {
            ++count;
            return std::static_pointer_cast<kit::Object>(std::make_shared<vexo::NavigationController>());
        });
    }
    int count { 0 };
};

// Yields null when the scene's delegate is not a SceneDelegate, which is why callers assert on the
// result before using it.
std::shared_ptr<SceneDelegate> sceneDelegateOf(const std::shared_ptr<kit::Scene>& scene)
{
    return std::dynamic_pointer_cast<SceneDelegate>(scene->delegate());
}

// Builds an open-URL context from link text, with std::nullopt as its second member. The link is
// streamed into the expectation, so a link that fails to parse is named in the failure.
kit::OpenURLContext context(const char* text)
{
    auto url = kit::URL::fromString(text);
    EXPECT_TRUE(url) << text;
    return { *url, std::nullopt };
}

}

// Every scene of the app's storyboard builds, with every property it sets known to its class.
TEST(SceneDelegate, everySceneOfTheMainStoryboardBuildsWithoutProblems)
{
    test::AppEnvironment environment;
    auto storyboard = kit::Storyboard::named("Main", kit::Bundle::main());
    ASSERT_TRUE(storyboard);
    const auto path = kit::Bundle::main().pathForResource("Main", "storyboard");
    ASSERT_TRUE(path);
    const auto data = kit::FileManager::defaultManager().contentsAtPath(*path);
    ASSERT_TRUE(data);
    // The storyboard file is read as plain JSON only to list its scene identifiers apart from
    // Storyboard. Each identifier listed there must then instantiate through Storyboard itself.
    const auto description = kit::json::parse(std::span<const uint8_t>(*data));
    ASSERT_TRUE(description);
    ASSERT_FALSE(description->at("scenes").empty());
    for (const auto& [identifier, scene] : description->at("scenes").items()) {
        auto controller = storyboard->instantiateViewController(identifier);
        ASSERT_TRUE(controller) << identifier;
        // Asking for view() forces the view to load, so problems that only show up while loading
        // are reached too.
        EXPECT_TRUE(controller->view()) << identifier;
    }
    // Comparing against an empty vector prints every recorded problem when the check fails.
    EXPECT_EQ(storyboard->problems(), std::vector<std::string> {});
    // Loading a view starts work that answers on the main queue (the main screen's banner
    // asks for an ad); let it answer rather than drop its completion.
    environment.loop.runUntilIdle();
}

TEST(SceneDelegate, incomingLinksSetTheImageAddressAndAlwaysRebuildTheRoot)
{
    test::AppEnvironment environment;
    struct Case {
        const char* link;
        const char* expected;
    };
    const Case cases[] = {
        { "vexo://open?image_url=https%3A%2F%2Fx.test%2Fa.jpg", "https://x.test/a.jpg" },
        { "VeXo://open?image_url=https%3A%2F%2Fx.test%2Fb.jpg", "https://x.test/b.jpg" },
        { "vexo:?image_url=a", "a" },
        { "vexo://open?image_url=first&image_url=second", "second" },
        { "vexo://open?image_url=first&image_url", "previous" },
        { "vexo://open?image_url=https%253A%252F%252Fx.test%252Fa%2520b.jpg", "https://x.test/a b.jpg" },
        { "vexo://open?image_url=http%3A%2F%2Fx.test%2F%25", "previous" },
        { "vexo://open?image_url=%E2%82%AC", "\xE2\x82\xAC" },
        { "vexo://open?other=1", "previous" },
        { "vexo://open", "previous" },
        { "https://example.com/?image_url=elsewhere", "previous" },
        { "mailto:someone@example.com", "previous" },
    };
    for (const auto& c : cases) {
        // A fresh counter per case starts at zero, so exactly one root must be built even when the
        // link is ignored.
        RootCounter roots;
        auto delegate = std::make_shared<SceneDelegate>();
        delegate->window = std::make_shared<kit::Window>();
        delegate->imageURLFromExternalApps = "previous";
        // The root from before the call is kept to show that a new one replaces it.
        auto before = delegate->window->rootViewController();
        delegate->handleIncomingURL(context(c.link));
        EXPECT_EQ(delegate->imageURLFromExternalApps, c.expected) << c.link;
        EXPECT_EQ(roots.count, 1) << c.link;
        EXPECT_NE(delegate->window->rootViewController(), before) << c.link;
        EXPECT_TRUE(std::dynamic_pointer_cast<vexo::NavigationController>(delegate->window->rootViewController())) << c.link;
    }
}

TEST(SceneDelegate, aConnectionWithALinkAndAQuickActionRecordsBothAndRebuildsTwice)
{
    test::AppEnvironment environment;
    // Made before launch, so the root the storyboard builds at connection is counted too.
    RootCounter roots;
    // Five entries: the program name, headless mode, a link and a quick action with its type.
    const char* argv[] = { "vexo", "--headless", "vexo://open?image_url=https%3A%2F%2Fx.test%2Fa.jpg", "--quick-action", "take_a_picture" };
    kit::Application::shared().finishLaunching(kit::LaunchArguments::parse(5, const_cast<char**>(argv)));

    const auto scenes = kit::Application::shared().connectedScenes();
    ASSERT_EQ(scenes.size(), 1u);
    auto delegate = sceneDelegateOf(scenes.front());
    ASSERT_TRUE(delegate);
    EXPECT_EQ(delegate->imageURLFromExternalApps, "https://x.test/a.jpg");
    EXPECT_EQ(delegate->quickActionType, "take_a_picture");
    // The storyboard's initial root, then one rebuild for the link and one for the action.
    EXPECT_EQ(roots.count, 3);
    EXPECT_EQ(scenes.front()->activationState(), kit::Scene::ActivationState::ForegroundActive);

    // Lets the queued presentation run, so the new root appears and the main screen loads inside
    // the delegate's window.
    environment.loop.runUntilIdle();
    auto root = std::dynamic_pointer_cast<kit::NavigationController>(delegate->window->rootViewController());
    ASSERT_TRUE(root);
    ASSERT_TRUE(root->isViewLoaded());
    EXPECT_TRUE(root->isAppeared());
    auto main = std::dynamic_pointer_cast<vexo::ViewController>(root->topViewController());
    ASSERT_TRUE(main);
    EXPECT_TRUE(main->isViewLoaded());
    EXPECT_EQ(main->view()->window(), delegate->window.get());
}

TEST(SceneDelegate, laterLinksAndQuickActionsReachTheRunningScene)
{
    test::AppEnvironment environment;
    kit::Application::shared().finishLaunching({});
    auto scene = kit::Application::shared().connectedScenes().front();
    auto delegate = sceneDelegateOf(scene);
    ASSERT_TRUE(delegate);
    EXPECT_EQ(delegate->imageURLFromExternalApps, "");
    EXPECT_EQ(delegate->quickActionType, "");

    // Made after launch, so only rebuilds caused by deliveries are counted.
    RootCounter roots;
    kit::Application::shared().deliverOpenURL(*kit::URL::fromString("vexo://open?image_url=a"));
    EXPECT_EQ(delegate->imageURLFromExternalApps, "a");

    std::optional<bool> answer;
    // Even an unrecognised type is reported as handled and is recorded as given.
    kit::Application::shared().deliverShortcutItem({ "not_a_known_type", "" }, [&](bool handled) { answer = handled; });
    EXPECT_EQ(answer, true);
    EXPECT_EQ(delegate->quickActionType, "not_a_known_type");
    // Neither field is cleared by the other kind of hand-over.
    EXPECT_EQ(delegate->imageURLFromExternalApps, "a");
    // One rebuild for the link and one for the shortcut.
    EXPECT_EQ(roots.count, 2);

    // Several contexts at once: one is handled.
    delegate->sceneOpenURLContexts(*scene, { context("vexo://?image_url=one"), context("vexo://?image_url=two") });
    EXPECT_EQ(delegate->imageURLFromExternalApps, "one");
    EXPECT_EQ(roots.count, 3);
    // An empty list changes nothing and builds no root.
    delegate->sceneOpenURLContexts(*scene, {});
    EXPECT_EQ(roots.count, 3);

    // The new root is shown: its views load on the window.
    environment.loop.runUntilIdle();
    auto root = std::dynamic_pointer_cast<kit::NavigationController>(delegate->window->rootViewController());
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->isViewLoaded());
    EXPECT_EQ(root->view()->window(), delegate->window.get());
}

TEST(SceneDelegate, withoutAWindowARebuildChangesNothingVisible)
{
    test::AppEnvironment environment;
    RootCounter roots;
    // No window is assigned, yet the rebuild still builds a root.
    SceneDelegate delegate;
    delegate.handleIncomingURL(context("vexo://?image_url=kept"));
    EXPECT_EQ(delegate.imageURLFromExternalApps, "kept");
    EXPECT_EQ(roots.count, 1);
    EXPECT_FALSE(delegate.window);
}

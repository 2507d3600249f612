/*
 * Runs the two published intents through the intent registry with the app and a backend process
 * running, and checks that the SceneDelegate of each connected scene takes the intent's type only
 * after one main-queue turn, then holds a new NavigationController root whose view has loaded. A
 * scene without a window takes the type but keeps its root. Also checks the intents' titles, the
 * shortcuts' phrases and images, and the names the registry holds.
 */
#include "app/NavigationController.h"
#include "app/SceneDelegate.h"
#include "intents/Intents.h"
#include "kit/foundation/RunLoop.h"
#include "kit/foundation/UserDefaults.h"
#include "kit/intents/IntentRegistry.h"
#include "kit/ui/Application.h"
#include "kit/ui/Window.h"
#include "tests/app/AppEnvironment.h"
#include "tests/support/BackendProcess.h"

#include <gtest/gtest.h>

using namespace vexo;

namespace {

// A scene's delegate and its root at one moment, kept so that a later root can be compared against
// it.
struct SceneState {
    std::shared_ptr<SceneDelegate> delegate;
    std::shared_ptr<kit::ViewController> root;
};

std::vector<SceneState> sceneStates()
{
    std::vector<SceneState> states;
    for (const auto& scene : kit::Application::shared().connectedScenes()) {
        auto delegate = std::dynamic_pointer_cast<SceneDelegate>(scene->delegate());
        // A scene without a SceneDelegate or a window still adds an entry, with a null root, so
        // the vector keeps one entry per connected scene.
        states.push_back({ delegate, delegate && delegate->window ? delegate->window->rootViewController() : nullptr });
    }
    return states;
}

}

TEST(Intents, eachIntentWritesItsTypeIntoEverySceneOnlyAfterOneMainQueueTurn)
{
    test::AppEnvironment environment;
    test::BackendProcess backend;
    test::ScopedEnvironment variables;
    // Points the app at the local backend so the status request of each root load is answered.
    variables.set("VEXO_BACKEND_URL", backend.baseURL());
    kit::Application::shared().finishLaunching({});
    // A second scene besides the one from launch, so each intent must reach more than one.
    kit::Application::shared().connectScene({});
    environment.loop.runUntilIdle();
    const auto before = sceneStates();
    // Taken before any intent, to check that both scenes exist before the loop relies on two.
    ASSERT_EQ(before.size(), 2u);

    struct Case {
        const char* name;
        const char* type;
    };
    for (const auto& c : { Case { "SearchWithCameraIntent", "take_a_picture" }, Case { "SearchFromGalleryIntent", "select_from_gallery" } }) {
        // Taken afresh each round, since the previous round replaced both roots.
        auto states = sceneStates();
        ASSERT_TRUE(kit::runIntent(c.name)) << c.name;
        // perform() returned at once: nothing has changed yet.
        for (size_t i = 0; i < states.size(); ++i) {
            EXPECT_NE(states[i].delegate->quickActionType, c.type) << c.name;
            EXPECT_EQ(states[i].delegate->window->rootViewController(), states[i].root) << c.name;
        }
        // Exactly one turn, so a change deferred by one turn is told apart from one that needs
        // more.
        kit::RunLoop::main().runOneTurn();
        // One turn later both scenes hold the type, and both windows have a fresh root whose
        // view loaded (the main screen acts on the type on a later turn).
        for (size_t i = 0; i < states.size(); ++i) {
            EXPECT_EQ(states[i].delegate->quickActionType, c.type) << c.name;
            auto root = std::dynamic_pointer_cast<NavigationController>(states[i].delegate->window->rootViewController());
            ASSERT_TRUE(root) << c.name;
            EXPECT_NE(root, states[i].root) << c.name;
            EXPECT_TRUE(root->isViewLoaded()) << c.name;
        }
        // Lets the turns the new roots started run out before the next intent.
        environment.loop.runUntilIdle();
    }
    // Two scenes at launch, then two rebuilds of each: six root loads, each a launch.
    EXPECT_EQ(kit::UserDefaults::standard().integerForKey("number_of_launches"), 6);
    // A name the registry does not hold is refused.
    EXPECT_FALSE(kit::runIntent("NoSuchIntent"));
}

TEST(Intents, aSceneWithoutAWindowGetsTheTypeButNoRoot)
{
    test::AppEnvironment environment;
    kit::Application::shared().finishLaunching({});
    auto delegate = std::dynamic_pointer_cast<SceneDelegate>(kit::Application::shared().connectedScenes().front()->delegate());
    ASSERT_TRUE(delegate);
    auto window = delegate->window;
    const auto root = window->rootViewController();
    // The window is detached from the delegate but kept here, so the test can see its root was not
    // replaced.
    delegate->window = nullptr;
    ASSERT_TRUE(kit::runIntent("SearchWithCameraIntent"));
    environment.loop.runUntilIdle();
    EXPECT_EQ(delegate->quickActionType, "take_a_picture");
    EXPECT_EQ(window->rootViewController(), root);
}

TEST(Intents, theIntentsAndShortcutsAreTheTwoPublished)
{
    EXPECT_EQ(SearchWithCameraIntent().title(), "Search with camera");
    EXPECT_EQ(SearchFromGalleryIntent().title(), "Search from gallery");
    EXPECT_TRUE(SearchWithCameraIntent().openAppWhenRun());
    EXPECT_TRUE(SearchFromGalleryIntent().openAppWhenRun());

    const auto& shortcuts = AppShortcuts::appShortcuts();
    ASSERT_EQ(shortcuts.size(), 2u);
    EXPECT_EQ(shortcuts[0].intentName, "SearchWithCameraIntent");
    EXPECT_EQ(shortcuts[0].phrases, (std::vector<std::string> { "Search with camera using ${applicationName}", "Launch ${applicationName} camera to search" }));
    EXPECT_EQ(shortcuts[0].shortTitle, "Search with camera");
    EXPECT_EQ(shortcuts[0].systemImageName, "camera");
    EXPECT_EQ(shortcuts[1].intentName, "SearchFromGalleryIntent");
    EXPECT_EQ(shortcuts[1].phrases, (std::vector<std::string> { "Search from gallery using ${applicationName}", "Launch ${applicationName} to select image from gallery" }));
    EXPECT_EQ(shortcuts[1].shortTitle, "Search from gallery");
    EXPECT_EQ(shortcuts[1].systemImageName, "photo.fill.on.rectangle.fill");
    // phraseWithApplicationName fills ${applicationName} with the name given.
    EXPECT_EQ(phraseWithApplicationName(shortcuts[1].phrases[1], "Vexo"), "Launch Vexo to select image from gallery");

    // Registered under names that can stand as exported actions.
    test::AppEnvironment environment;
    EXPECT_EQ(kit::IntentRegistry::shared().names(), (std::vector<std::string> { "SearchFromGalleryIntent", "SearchWithCameraIntent" }));
    // Each sample is empty or holds a space, a slash or a semicolon, none of which a valid name
    // may have.
    for (const char* bad : { "", "a b", "x/y", "app.action;rm" })
        EXPECT_FALSE(kit::IntentRegistry::isValidName(bad)) << bad;
}

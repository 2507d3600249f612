/*
 * Drives NavigationController through launches against a vexo-backend process on loopback whose
 * status reply each test chooses, and checks what a root load does: counting launches, asking once
 * for a store review, setting first-run defaults, building the status request, comparing versions,
 * presenting update alerts and opening the store page, and applying each reply key.
 * LaunchEnvironment ties the app, the backend and the environment variables together; its members
 * are built in declaration order, so the app exists before the backend starts and before
 * VEXO_BACKEND_URL is set.
 */
#include "app/NavigationController.h"
#include "app/SceneDelegate.h"
#include "kit/foundation/URLSession.h"
#include "kit/foundation/UserDefaults.h"
#include "kit/ui/AlertController.h"
#include "kit/ui/Application.h"
#include "kit/ui/Window.h"
#include "services/UserPreference.h"
#include "tests/app/AppEnvironment.h"
#include "tests/support/BackendProcess.h"

#include <gtest/gtest.h>

using namespace vexo;

namespace {

// The path of the status request; tests count POSTs to it to know how many root loads asked.
constexpr const char* statusPath = "/app/controls/init.php";

// The app with its backend: a real vexo-backend on loopback whose status reply is `status`.
class LaunchEnvironment {
public:
    // The backend answers status requests with `status`; the default empty object sets nothing.
    explicit LaunchEnvironment(nlohmann::json status = nlohmann::json::object())
        : backend(test::BackendProcess::Options { .config = { { "status", std::move(status) } } })
    {
        // Set once every member is built, so the app's requests go to this backend.
        variables.set("VEXO_BACKEND_URL", backend.baseURL());
    }

    // The first scene's root as a NavigationController; null when there is no scene, no
    // SceneDelegate, no window, or a root of another type.
    std::shared_ptr<NavigationController> root() const
    {
        auto scenes = kit::Application::shared().connectedScenes();
        if (scenes.empty())
            return nullptr;
        auto delegate = std::dynamic_pointer_cast<SceneDelegate>(scenes.front()->delegate());
        return delegate && delegate->window ? std::dynamic_pointer_cast<NavigationController>(delegate->window->rootViewController()) : nullptr;
    }

    // Only an AlertController presented by that root counts as an alert.
    std::shared_ptr<kit::AlertController> alert() const
    {
        auto controller = root();
        return controller ? std::dynamic_pointer_cast<kit::AlertController>(controller->presentedViewController()) : nullptr;
    }

    std::vector<std::string> actionTitles() const
    {
        std::vector<std::string> titles;
        if (auto shown = alert()) {
            for (const auto& action : shown->actions())
                titles.push_back(action->title().value_or(""));
        }
        return titles;
    }

    // Performs the action with this exact title, then runFor(1) lets the turns its handler queued
    // run; a missing alert or title fails the test.
    void tap(const std::string& title)
    {
        auto shown = alert();
        ASSERT_TRUE(shown);
        for (const auto& action : shown->actions()) {
            if (action->title() == title) {
                shown->performAction(action);
                app.loop.runFor(1);
                return;
            }
        }
        FAIL() << "no action " << title;
    }

    // Waits until the reply naming `appURL` has been applied, then lets the turns it started run.
    bool waitForReply(const std::string& appURL)
    {
        // Waits on appURL because each test gives its reply its own store address, so a match
        // means this reply was applied; false when the loop stops first.
        if (!app.loop.runUntil([&] { return UserPreference::shared().appURL == appURL; }))
            return false;
        app.loop.runFor(1);
        return true;
    }

    // Waits until every status request sent so far has completed: a request on the same
    // session, sent after the backend has answered them all, completes after them.
    void waitForRequestsSentSoFar(size_t statusRequests)
    {
        // The count is checked only while pid() is positive; after the backend is stopped the
        // fence below is all that is used.
        if (backend.pid() > 0) {
            ASSERT_TRUE(backend.waitForCount("POST", statusPath, statusRequests));
        }
        bool fenced = false;
        // The fence: its completion hops to the main queue, so `fenced` turns true only on a
        // main-loop turn after the earlier requests' handlers have run.
        auto task = kit::URLSession::shared().dataTask(kit::URLRequest(*kit::URL::fromString(backend.baseURL() + "/docs/privacy.html")),
            [&fenced](auto, auto, auto) { kit::DispatchQueue::main().async([&fenced] { fenced = true; }); });
        task->resume();
        ASSERT_TRUE(app.loop.runUntil([&] { return fenced; }));
        // One more step lets the work those handlers queued finish.
        app.loop.runFor(1);
    }

    test::AppEnvironment app;
    test::BackendProcess backend;
    test::ScopedEnvironment variables;
};

// The four keys the update check reads; the caller picks appURL so waitForReply can tell this
// reply apart.
nlohmann::json updateStatus(const std::string& appURL, const char* latestVersion, bool checkForUpdates = true, bool forceUpdate = false)
{
    return { { "app_url", appURL }, { "check_for_updates", checkForUpdates }, { "latest_app_version", latestVersion }, { "force_update", forceUpdate } };
}

void openLink()
{
    // An open URL rebuilds the root, and each rebuild is a root load that counts as a launch and
    // sends a status request.
    kit::Application::shared().deliverOpenURL(*kit::URL::fromString("vexo://open"));
}

}

TEST(NavigationController, theFourthRootLoadAsksForOneReviewAndLaterLoadsNone)
{
    LaunchEnvironment environment;
    auto& defaults = kit::UserDefaults::standard();
    kit::Application::shared().finishLaunching({});
    environment.app.loop.runUntilIdle();
    // Launch alone is one root load.
    EXPECT_EQ(defaults.integerForKey("number_of_launches"), 1);

    // While the app runs, every link rebuilds the root, and every root load counts.
    openLink();
    openLink();
    environment.app.loop.runUntilIdle();
    EXPECT_EQ(environment.app.backend->storeReviewRequestCount(), 0u);
    // Absent, since nothing has written the key yet.
    EXPECT_FALSE(defaults.valueForKey("asked_for_review"));

    openLink();
    environment.app.loop.runUntilIdle();
    // The fourth load asks for a review and records that it asked.
    EXPECT_EQ(defaults.integerForKey("number_of_launches"), 4);
    EXPECT_EQ(environment.app.backend->storeReviewRequestCount(), 1u);
    EXPECT_EQ(defaults.valueForKey("asked_for_review"), kit::json::Value(true));

    openLink();
    environment.app.loop.runUntilIdle();
    EXPECT_EQ(defaults.integerForKey("number_of_launches"), 5);
    // The fifth load asks no more: the flag stays set. Five loads gave five status requests, one
    // from launch and four from links.
    EXPECT_EQ(environment.app.backend->storeReviewRequestCount(), 1u);
    // Each root load sent its own status request, with its own count.
    EXPECT_TRUE(environment.backend.waitForCount("POST", statusPath, 5));
}

// The first root loads before its scene is active in the foreground: there is no scene to
// ask in, and the prompt is spent all the same.
TEST(NavigationController, aColdStartAtTheFourthLaunchFindsNoSceneButSpendsThePrompt)
{
    LaunchEnvironment environment;
    auto& defaults = kit::UserDefaults::standard();
    // Three launches stored before, so launch makes this the fourth load.
    defaults.setInteger(3, "number_of_launches");
    kit::Application::shared().finishLaunching({});
    environment.app.loop.runUntilIdle();
    EXPECT_EQ(defaults.integerForKey("number_of_launches"), 4);
    // No request reached the store, yet the flag is set, so the link below asks nothing either.
    EXPECT_EQ(environment.app.backend->storeReviewRequestCount(), 0u);
    EXPECT_EQ(defaults.valueForKey("asked_for_review"), kit::json::Value(true));

    openLink();
    environment.app.loop.runUntilIdle();
    EXPECT_EQ(environment.app.backend->storeReviewRequestCount(), 0u);
}

TEST(NavigationController, firstRunDefaultsTurnBothPreferencesOnButKeepAStoredChoice)
{
    struct Case {
        std::optional<bool> stored;
        bool expected;
    };
    // Never stored turns both on; a stored false or true is kept as it is.
    const Case cases[] = { { std::nullopt, true }, { false, false }, { true, true } };
    for (const auto& c : cases) {
        LaunchEnvironment environment;
        auto& defaults = kit::UserDefaults::standard();
        if (c.stored) {
            defaults.setBool(*c.stored, "should_show_preview");
            defaults.setBool(*c.stored, "is_history_enabled");
        }
        kit::Application::shared().finishLaunching({});
        environment.app.loop.runUntilIdle();
        // The failure message prints -1 for the case with nothing stored.
        for (const char* key : { "should_show_preview", "is_history_enabled" })
            EXPECT_EQ(defaults.valueForKey(key), kit::json::Value(c.expected)) << key << " stored " << (c.stored ? *c.stored : -1);
        // A second load writes nothing new.
        openLink();
        environment.app.loop.runUntilIdle();
        for (const char* key : { "should_show_preview", "is_history_enabled" })
            EXPECT_EQ(defaults.valueForKey(key), kit::json::Value(c.expected)) << key;
        // Clears the app's scenes before the next case builds its own environment and launches
        // again.
        kit::Application::shared().resetForTesting();
    }
}

TEST(NavigationController, theStatusBodyKeepsItsOrderAndEncodesEveryValue)
{
    // The values the app sends today come out byte for byte.
    EXPECT_EQ(NavigationController::statusRequestBody("4z9f1pxeq3o432w7da85finb5zt4k08", "1.0", "0F8E2C4A-1B2D-4E6F-8A9B-0C1D2E3F4A5B", "6.1.0-13-amd64", 12),
        "api=4z9f1pxeq3o432w7da85finb5zt4k08&app_version&app_version=1.0&device_id=0F8E2C4A-1B2D-4E6F-8A9B-0C1D2E3F4A5B&system_version=6.1.0-13-amd64&launches=12");
    // Empty values still give every field in the same order. A value holding "&" or "=" is
    // percent-encoded and a space becomes "+", so "1.0&launches=9" stays inside app_version and
    // cannot add a launches field.
    EXPECT_EQ(NavigationController::statusRequestBody("", "", "", "", 0), "api=&app_version&app_version=&device_id=&system_version=&launches=0");
    // A value can never add or change a field.
    EXPECT_EQ(NavigationController::statusRequestBody("k", "1.0&launches=9", "a b", "x=y", 1),
        "api=k&app_version&app_version=1.0%26launches%3D9&device_id=a+b&system_version=x%3Dy&launches=1");
}

TEST(NavigationController, versionsCompareAsPlainText)
{
    struct Case {
        const char* app;
        const char* latest;
        bool older;
    };
    // Plain text comparison, not by numeric parts: "1.9" is not older than "1.10", "1.10" is older
    // than "1.9", "1.0" is older than "1.00", and an empty version is older than any.
    const Case cases[] = {
        { "1.0", "1.0.1", true },
        { "1.0", "1.00", true },
        { "1.0", "1.0", false },
        { "1.0", "0.9", false },
        { "1.9", "1.10", false },
        { "1.10", "1.9", true },
        { "2.0", "2.0.1", true },
        { "", "1.0", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(NavigationController::isOlderVersion(c.app, c.latest), c.older) << c.app << " against " << c.latest;
}

TEST(NavigationController, theBackendsLatestVersionDecidesTheUpdateAlert)
{
    // The app's version is "1.0".
    struct Case {
        const char* latest;
        bool checkForUpdates;
        bool alert;
    };
    // check_for_updates false gives no alert even when "2.0" is newer.
    const Case cases[] = {
        { "1.0.1", true, true },
        { "1.00", true, true },
        { "1.0", true, false },
        { "0.9", true, false },
        { "2.0", false, false },
    };
    int row = 0;
    for (const auto& c : cases) {
        // Each row has its own store address, so waitForReply waits for this row's reply and not
        // for one left over from another.
        const auto appURL = "https://store.test/app/" + std::to_string(++row);
        LaunchEnvironment environment(updateStatus(appURL, c.latest, c.checkForUpdates));
        kit::Application::shared().finishLaunching({});
        ASSERT_TRUE(environment.waitForReply(appURL)) << c.latest;
        auto alert = environment.alert();
        EXPECT_EQ(bool(alert), c.alert) << c.latest;
        if (alert && c.alert) {
            EXPECT_EQ(alert->alertTitle(), "New Version Available");
            EXPECT_EQ(alert->message(), "There is a newer version of this app available for download. Please update it from the App Store.");
            EXPECT_EQ(environment.actionTitles(), (std::vector<std::string> { "Remind Later", "Update Now" }));
            // Remind Later is the cancel action, drawn in light gray.
            EXPECT_EQ(alert->actions().front()->style(), kit::AlertAction::Style::Cancel);
            EXPECT_EQ(alert->actions().front()->titleTextColor(), kit::Color::lightGray());
        }
        kit::Application::shared().resetForTesting();
    }
}

TEST(NavigationController, aForcedUpdateComesBackAfterUpdateNowAndOpensTheStorePage)
{
    LaunchEnvironment environment(updateStatus("https://store.test/app", "9.9", true, true));
    kit::Application::shared().finishLaunching({});
    ASSERT_TRUE(environment.waitForReply("https://store.test/app"));
    auto first = environment.alert();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->alertTitle(), "Important Update Available");
    EXPECT_EQ(first->message(), "There is an important update available for this app. Please update it from the App Store.");
    // A forced update offers only Update Now, so the alert cannot be dismissed.
    EXPECT_EQ(environment.actionTitles(), std::vector<std::string> { "Update Now" });

    environment.tap("Update Now");
    // The store page from the reply was opened, and a new alert took the place of the first.
    EXPECT_EQ(environment.app.backend->openedURLs(), std::vector<std::string> { "https://store.test/app" });
    auto second = environment.alert();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->alertTitle(), "Important Update Available");

    environment.tap("Update Now");
    // Each tap opens the page again and the alert comes back again.
    EXPECT_EQ(environment.app.backend->openedURLs().size(), 2u);
    EXPECT_TRUE(environment.alert());
}

TEST(NavigationController, remindLaterClosesTheOptionalAlertAndOpensNothing)
{
    LaunchEnvironment environment(updateStatus("https://store.test/app", "9.9"));
    kit::Application::shared().finishLaunching({});
    ASSERT_TRUE(environment.waitForReply("https://store.test/app"));
    ASSERT_TRUE(environment.alert());
    environment.tap("Remind Later");
    // One more step lets the dismissal finish before checking.
    environment.app.loop.runFor(1);
    EXPECT_FALSE(environment.alert());
    EXPECT_TRUE(environment.app.backend->openedURLs().empty());

    // The next root load asks again, and the alert is offered again.
    openLink();
    // The link's root load sends a second status request, whose reply offers the alert again.
    ASSERT_TRUE(environment.backend.waitForCount("POST", statusPath, 2));
    ASSERT_TRUE(environment.app.loop.runUntil([&] { return bool(environment.alert()); }));
    environment.tap("Update Now");
    EXPECT_EQ(environment.app.backend->openedURLs(), std::vector<std::string> { "https://store.test/app" });
    EXPECT_FALSE(environment.alert());
}

// The store address comes from the backend: only a web page is ever handed to the system.
TEST(NavigationController, updateNowOpensOnlyWebAddresses)
{
    // None is an http or https address, and tapping Update Now opens none of them.
    for (const char* address : { "file:///etc/passwd", "vexo://open?image_url=https%3A%2F%2Fx.test%2Fa.jpg", "not an address" }) {
        LaunchEnvironment environment(updateStatus(address, "9.9", true, true));
        kit::Application::shared().finishLaunching({});
        ASSERT_TRUE(environment.waitForReply(address)) << address;
        environment.tap("Update Now");
        EXPECT_TRUE(environment.app.backend->openedURLs().empty()) << address;
        // The forced alert still comes back.
        EXPECT_TRUE(environment.alert()) << address;
        kit::Application::shared().resetForTesting();
    }
}

TEST(NavigationController, eachReplyKeyIsAppliedOnItsOwn)
{
    // showAds is cleared first so the test sees the reply set it.
    LaunchEnvironment environment({ { "app_url", "https://store.test/a" }, { "app_share_url", "https://share.test/a" }, { "show_ads", true } });
    auto& preferences = UserPreference::shared();
    preferences.showAds = false;
    kit::Application::shared().finishLaunching({});
    ASSERT_TRUE(environment.waitForReply("https://store.test/a"));
    EXPECT_EQ(preferences.appShareURL, "https://share.test/a");
    EXPECT_TRUE(preferences.showAds);
    EXPECT_FALSE(environment.alert());

    // Applied directly: what the backend never sends (wrong types, numbers for Booleans).
    auto root = environment.root();
    ASSERT_TRUE(root);
    // Hands a body straight to handleAppStatusResponse and lets the loop present whatever alert it
    // asks for.
    const auto apply = [&](const std::string& text) {
        root->handleAppStatusResponse(std::vector<uint8_t>(text.begin(), text.end()));
        environment.app.loop.runFor(1);
    };
    // With a number for app_url, null for the share URL and false for show_ads, none of the three
    // preferences changes.
    apply(R"({"app_url": 7, "app_share_url": null, "show_ads": false})");
    EXPECT_EQ(preferences.appURL, "https://store.test/a");
    EXPECT_EQ(preferences.appShareURL, "https://share.test/a");
    EXPECT_TRUE(preferences.showAds);
    // A number where the version text belongs presents no alert.
    apply(R"({"check_for_updates": 1, "latest_app_version": 2.0})");
    EXPECT_FALSE(environment.alert());
    // A JSON array instead of an object is ignored.
    apply(R"(["app_url", "https://x.test"])");
    EXPECT_EQ(preferences.appURL, "https://store.test/a");
    // A reply too large to be a status reply is ignored whole.
    apply(R"({"app_url": "https://big.test", "pad": ")" + std::string(NavigationController::maximumStatusReplyBytes, 'x') + "\"}");
    EXPECT_EQ(preferences.appURL, "https://store.test/a");
    // With the version as text, 1 counts as true for both flags: "1.1" is newer than "1.0" and the
    // alert is the forced one.
    apply(R"({"app_url": "https://b.test", "check_for_updates": 1, "latest_app_version": "1.1", "force_update": 1})");
    EXPECT_EQ(preferences.appURL, "https://b.test");
    ASSERT_TRUE(environment.alert());
    EXPECT_EQ(environment.actionTitles(), std::vector<std::string> { "Update Now" });
}

TEST(NavigationController, aWrongKeyOrABackendThatIsDownChangesNothing)
{
    LaunchEnvironment environment(updateStatus("https://store.test/never", "9.9", true, true));
    auto& preferences = UserPreference::shared();
    const auto appURL = preferences.appURL;

    // The backend refuses this key: the request is answered but nothing is applied.
    environment.variables.set("VEXO_API_KEY", "wrongkey0000000000000000000000");
    kit::Application::shared().finishLaunching({});
    environment.waitForRequestsSentSoFar(1);
    EXPECT_EQ(preferences.appURL, appURL);
    EXPECT_FALSE(environment.alert());

    // The accepted key again, but with the backend stopped the request gets no answer.
    environment.variables.set("VEXO_API_KEY", "4z9f1pxeq3o432w7da85finb5zt4k08");
    environment.backend.stop();
    openLink();
    // Zero requests to count; the fence alone shows the failed request has completed.
    environment.waitForRequestsSentSoFar(0);
    EXPECT_EQ(preferences.appURL, appURL);
    EXPECT_FALSE(environment.alert());
    // The launch itself still counted.
    EXPECT_EQ(kit::UserDefaults::standard().integerForKey("number_of_launches"), 2);
}

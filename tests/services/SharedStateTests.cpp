/*
 * Tests for the app's shared singletons and helpers: how the current-image record's reset behaves
 * against a real backend process, how user preferences are saved and counted, and which scene
 * counts as foreground active. The reset test points the app at a BackendProcess through
 * VEXO_BACKEND_URL and drives uploads on a test MainLoop. It then reads the backend's request log
 * to see which removal requests were sent. The preference tests run inside a TempHome and reload
 * the standard defaults from disk, so only what was written there counts.
 */
#include "kit/foundation/Date.h"
#include "kit/foundation/RunLoop.h"
#include "kit/foundation/UserDefaults.h"
#include "kit/graphics/Image.h"
#include "kit/ui/Scene.h"
#include "services/Image.h"
#include "services/ImageProcessor.h"
#include "services/SceneLookup.h"
#include "services/UserPreference.h"
#include "tests/support/BackendClient.h"
#include "tests/support/BackendProcess.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestJPEG.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>

using namespace vexo;

namespace {

// Uploads and waits for the completion; returns its result.
std::optional<bool> uploadAndWait(test::MainLoop& loop, const std::shared_ptr<kit::Image>& image)
{
    // -1 means the completion has not run yet. The atomic lets the loop's predicate read what the
    // callback writes.
    std::atomic<int> result { -1 };
    ImageProcessor::uploadImage("image", image, [&](bool success) { result = success ? 1 : 0; });
    // If runUntil returns false, the completion never came. That is reported as nullopt, so a test
    // can tell a missing completion from a failed upload.
    if (!loop.runUntil([&] { return result >= 0; }))
        return std::nullopt;
    return result == 1;
}

}

TEST(CurrentSearch, resetRemovesTheUploadOnTheBackendOnlyWhenThereIsOne)
{
    test::TempHome home;
    test::MainLoop loop;
    test::BackendProcess backend;
    test::ScopedEnvironment environment;
    environment.set("VEXO_BACKEND_URL", backend.baseURL());
    auto& record = Image::shared();
    // The record is shared by every test in the process, so it is cleared before anything is
    // checked.
    record.reset();

    // A reset on an empty record must leave it empty. The zero count checked after the upload also
    // shows that neither of these two resets asked the backend to remove anything.
    record.reset();
    EXPECT_FALSE(record.imageFileName());
    EXPECT_FALSE(record.ImageOriginal());

    ASSERT_EQ(uploadAndWait(loop, test::TestJPEG::image(64, 48)), true);
    const auto fileName = record.imageFileName();
    const auto imageUrl = record.imageUrl();
    ASSERT_TRUE(fileName && imageUrl);
    // A saved file name is set as well, so the next reset is seen to clear it.
    record.setSavedFileName("1700000000.0.jpg");
    // Uploading alone sends no removal.
    EXPECT_EQ(backend.count("POST", "/app/api/op/remove.php"), 0u);

    record.reset();
    EXPECT_FALSE(record.ImageOriginal());
    EXPECT_FALSE(record.imageFileName());
    EXPECT_FALSE(record.imageUrl());
    EXPECT_FALSE(record.savedFileName());
    // The removal may reach the backend after reset returns, so the test waits for it to show in
    // the request log.
    ASSERT_TRUE(backend.waitForCount("POST", "/app/api/op/remove.php", 1));
    test::BackendClient client(backend.baseURL());
    // The public image address is gone on the server too.
    EXPECT_EQ(client.get(test::BackendClient::pathOf(*imageUrl)).status, 404);
    // A reset with nothing uploaded gets a second of loop time to send anything, and the count
    // must stay at one.
    record.reset();
    loop.runFor(1);
    EXPECT_EQ(backend.count("POST", "/app/api/op/remove.php"), 1u);
}

TEST(UserPreference, saveStoresByTypeInOrderAndAlwaysSynchronises)
{
    test::TempHome home;
    auto& defaults = kit::UserDefaults::standard();
    struct Case {
        const char* key;
        std::any value;
        std::optional<kit::json::Value> stored;
    };
    // Each case gives the value saved and what the defaults must hold after a reload. nullopt
    // marks a type that is not stored at all, here a vector and a double.
    const Case cases[] = {
        { "boolean", true, kit::json::Value(true) },
        { "text", std::string("on"), kit::json::Value("on") },
        { "literal", "on", kit::json::Value("on") },
        { "integer", 7, kit::json::Value(7) },
        { "wide", int64_t { 1 } << 40, kit::json::Value(int64_t { 1 } << 40) },
        { "date", kit::Date { 1700000000.25 }, kit::json::Value { { "$date", 1700000000.25 } } },
        { "list", std::vector<int> { 1, 2 }, std::nullopt },
        { "double", 0.5, std::nullopt },
    };
    for (const auto& c : cases) {
        // A pending change that only a synchronise puts on disk.
        defaults.setInteger(1, std::string("pending.") + c.key);
        UserPreference::save(c.key, c.value);
        // Reloading from disk shows only what was synchronised.
        kit::UserDefaults::reloadStandard();
        EXPECT_EQ(defaults.valueForKey(c.key), c.stored) << c.key;
        // The pending key still reads 1 after the reload only if save synchronised the whole
        // store, and this holds even for the types it does not store.
        EXPECT_EQ(defaults.integerForKey(std::string("pending.") + c.key), 1) << c.key;
    }
}

TEST(UserPreference, countersPersistAndNeverWrap)
{
    test::TempHome home;
    // Two increments from an absent key give 2, read back after a reload from disk.
    UserPreference::incrementCounter("number_of_launches");
    UserPreference::incrementCounter("number_of_launches");
    kit::UserDefaults::reloadStandard();
    EXPECT_EQ(kit::UserDefaults::standard().integerForKey("number_of_launches"), 2);

    kit::UserDefaults::standard().setInteger(std::numeric_limits<int64_t>::max(), "number_of_searches");
    // At the int64 maximum the counter stays where it is instead of wrapping to the minimum.
    UserPreference::incrementCounter("number_of_searches");
    EXPECT_EQ(kit::UserDefaults::standard().integerForKey("number_of_searches"), std::numeric_limits<int64_t>::max());
}

TEST(SceneLookup, findsTheFirstForegroundActiveScene)
{
    auto make = [](kit::Scene::ActivationState state) {
        auto scene = std::make_shared<kit::WindowScene>(std::make_shared<kit::SceneSession>("s", kit::windowApplicationSceneRole));
        scene->setActivationState(state);
        return std::static_pointer_cast<kit::Scene>(scene);
    };
    using State = kit::Scene::ActivationState;
    const auto background = make(State::Background);
    const auto inactive = make(State::ForegroundInactive);
    const auto activeA = make(State::ForegroundActive);
    const auto activeB = make(State::ForegroundActive);
    // Of two active scenes, the earlier one in the list wins.
    EXPECT_EQ(foregroundActiveScene({ background, inactive, activeA, activeB }), activeA);
    // No active scene, or no scene at all, gives nullptr.
    EXPECT_EQ(foregroundActiveScene({ background, inactive }), nullptr);
    EXPECT_EQ(foregroundActiveScene({}), nullptr);
}

TEST(UserPreference, startsWithTheStorePageAndNoAds)
{
    // The shared instance starts with ads off and with one non-empty address used both for the
    // store page and for sharing.
    const auto& preferences = UserPreference::shared();
    EXPECT_FALSE(preferences.showAds);
    EXPECT_FALSE(preferences.appURL.empty());
    EXPECT_EQ(preferences.appURL, preferences.appShareURL);
}

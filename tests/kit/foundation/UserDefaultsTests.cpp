#include "kit/foundation/FileManager.h"
#include "kit/foundation/UserDefaults.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

using namespace kit;

TEST(UserDefaults, absentValuesAndTypesReadAsThePlatformDoes)
{
    vexo::test::TempHome home;
    auto& defaults = UserDefaults::standard();
    EXPECT_EQ(defaults.integerForKey("number_of_launches"), 0);
    EXPECT_FALSE(defaults.boolForKey("asked_for_review"));
    EXPECT_FALSE(defaults.valueForKey("should_show_preview"));

    defaults.setBool(true, "flag");
    defaults.setInteger(41, "count");
    defaults.setObject(std::string("text"), "name");
    defaults.setObject(Date { 1700000000.5 }, "when");
    EXPECT_EQ(defaults.integerForKey("flag"), 1);
    EXPECT_TRUE(defaults.boolForKey("count"));
    EXPECT_EQ(defaults.stringForKey("name"), "text");
    EXPECT_EQ(defaults.valueForKey("when")->at("$date").get<double>(), 1700000000.5);
    defaults.setBool(false, "off");
    EXPECT_TRUE(defaults.valueForKey("off").has_value());
    EXPECT_FALSE(defaults.boolForKey("off"));
}

TEST(UserDefaults, synchronizePersistsAcrossAReload)
{
    vexo::test::TempHome home;
    auto& defaults = UserDefaults::standard();
    defaults.setInteger(3, "number_of_launches");
    defaults.setBool(false, "is_history_enabled");
    ASSERT_TRUE(defaults.synchronize());

    UserDefaults::reloadStandard();
    EXPECT_EQ(UserDefaults::standard().integerForKey("number_of_launches"), 3);
    ASSERT_TRUE(UserDefaults::standard().valueForKey("is_history_enabled"));
    EXPECT_FALSE(UserDefaults::standard().boolForKey("is_history_enabled"));
}

TEST(UserDefaults, anUnreadableFileIsMovedAsideNotOverwritten)
{
    vexo::test::TempHome home;
    const auto path = UserDefaults::standard().filePath();
    ASSERT_TRUE(FileManager::defaultManager().writeAtomically(path, std::string_view("{not json")));

    UserDefaults::reloadStandard();
    auto& defaults = UserDefaults::standard();
    EXPECT_EQ(defaults.integerForKey("number_of_launches"), 0);
    defaults.setInteger(1, "number_of_launches");
    ASSERT_TRUE(defaults.synchronize());

    const auto folder = path.substr(0, path.rfind('/'));
    const auto entries = *FileManager::defaultManager().contentsOfDirectory(folder);
    int asideCount = 0;
    for (const auto& name : entries) {
        if (name.find("defaults.json.unreadable-") == 0) {
            ++asideCount;
            const auto kept = FileManager::defaultManager().contentsAtPath(folder + "/" + name);
            EXPECT_EQ(std::string(kept->begin(), kept->end()), "{not json");
        }
    }
    EXPECT_EQ(asideCount, 1);
}

TEST(UserDefaults, filesBeyondTheBoundsAreMovedAsideAndTheNextSaveWorks)
{
    const auto nested = [](size_t depth) { return R"({"number_of_launches": 7, "deep": )" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}"; };
    struct Case {
        const char* what;
        std::string text;
        bool kept;
    };
    const Case cases[] = {
        { "nested as deep as allowed", nested(UserDefaults::maximumDepth), true },
        { "nested one level deeper", nested(UserDefaults::maximumDepth + 1), false },
        { "nested 100,000 levels", nested(100000), false },
        { "larger than the size bound", R"({"number_of_launches": 7, "pad": ")" + std::string(UserDefaults::maximumFileBytes, 'x') + "\"}", false },
    };
    for (const auto& c : cases) {
        vexo::test::TempHome home;
        const auto path = UserDefaults::standard().filePath();
        ASSERT_TRUE(FileManager::defaultManager().writeAtomically(path, std::string_view(c.text)));

        UserDefaults::reloadStandard();
        auto& defaults = UserDefaults::standard();
        EXPECT_EQ(defaults.integerForKey("number_of_launches"), c.kept ? 7 : 0) << c.what;
        defaults.setInteger(1, "number_of_searches");
        ASSERT_TRUE(defaults.synchronize()) << c.what;

        const auto folder = path.substr(0, path.rfind('/'));
        std::vector<std::string> aside;
        const auto names = FileManager::defaultManager().contentsOfDirectory(folder).value_or(std::vector<std::string> {});
        for (const auto& name : names) {
            if (name.starts_with("defaults.json.unreadable-"))
                aside.push_back(folder + "/" + name);
        }
        ASSERT_EQ(aside.size(), c.kept ? 0u : 1u) << c.what;
        if (!c.kept) {
            const auto kept = FileManager::defaultManager().contentsAtPath(aside.front());
            EXPECT_EQ(kept->size(), c.text.size()) << c.what;
        }
        // What is written is what the reader takes back.
        UserDefaults::reloadStandard();
        EXPECT_EQ(UserDefaults::standard().integerForKey("number_of_searches"), 1) << c.what;
    }
}

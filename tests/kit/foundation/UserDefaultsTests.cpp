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

#include "kit/foundation/AppPaths.h"
#include "kit/foundation/FileManager.h"
#include "kit/foundation/URL.h"
#include "kit/ui/ActivityViewController.h"
#include "kit/ui/Device.h"
#include "screens/main/WebLayer.h"
#include "services/SearchHistory.h"
#include "services/UserPreference.h"
#include "tests/screens/MainScreenApp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace vexo;

namespace {

// Stands in for the web layer, which is not part of this build yet: it records what the
// settings actions ask of it, in order.
class RecordingWebLayer final : public WebLayer {
public:
    std::vector<std::string> calls;
    void removeWebsiteDataExceptCookies() override { calls.push_back("website data"); }
    void removeAllCookies() override { calls.push_back("cookies"); }
    void presentBrowser(kit::ViewController&, const kit::URL& url, std::optional<kit::Color>) override { calls.push_back("browser " + url.absoluteString()); }
};

struct SettingsApp : test::MainScreenApp {
    SettingsApp()
    {
        WebLayer::install(web);
        launch();
    }
    ~SettingsApp() { WebLayer::install(nullptr); }

    bool toastShown(const char* text) const { return automation.find(kit::Automation::Query::text(text)) != nullptr; }

    std::shared_ptr<RecordingWebLayer> web = std::make_shared<RecordingWebLayer>();
};

void write(const std::string& path)
{
    std::ofstream(path) << "x";
}

}

TEST(SettingsActions, eachTitleRunsItsActionAndOnlyTheClearingTitlesShowAToast)
{
    struct Case {
        const char* title;
        std::vector<std::string> webCalls;
        const char* toast;
        size_t reviews;
        size_t sheets;
    };
    const std::string backend = "http://127.0.0.1:9";
    const Case cases[] = {
        { "Clear Cache", { "cookies", "website data" }, "Temporary data and cache have been cleared.", 0, 0 },
        { "Erase Search History", {}, "Search history has been erased.", 0, 0 },
        { "Rate This App", {}, nullptr, 1, 0 },
        { "Share This App", {}, nullptr, 0, 1 },
        { "Privacy Policy", { "browser " + backend + "/docs/privacy.html" }, nullptr, 0, 0 },
        { "Terms of Service", { "browser " + backend + "/docs/terms.html" }, nullptr, 0, 0 },
        { "clear cache", {}, nullptr, 0, 0 },
        { "Clear Cache ", {}, nullptr, 0, 0 },
        { "", {}, nullptr, 0, 0 },
    };
    for (const auto& c : cases) {
        SettingsApp app;
        UserPreference::shared().appShareURL = "https://vexo.example/app";
        app.mainScreen()->getDataFromSettings(c.title);
        app.app.loop.runFor(1);
        EXPECT_EQ(app.web->calls, c.webCalls) << c.title;
        for (const char* toast : { "Temporary data and cache have been cleared.", "Search history has been erased." })
            EXPECT_EQ(app.toastShown(toast), c.toast && std::string(c.toast) == toast) << c.title;
        EXPECT_EQ(app.app.backend->storeReviewRequestCount(), c.reviews) << c.title;
        EXPECT_EQ(app.app.backend->sharedItems().size(), c.sheets) << c.title;
    }
}

TEST(SettingsActions, clearCacheEmptiesTheTemporaryFolderAndKeepsTheHistory)
{
    SettingsApp app;
    const auto temporary = kit::AppPaths::temporaryDirectory();
    ASSERT_FALSE(temporary.empty());
    write(temporary + "upload.jpg");
    std::filesystem::create_directories(temporary + "folder/inner");
    write(temporary + "folder/inner/file");
    // A link out of the folder goes; what it points to stays.
    const auto outside = app.app.home.root() + "/outside.txt";
    write(outside);
    std::filesystem::create_symlink(outside, temporary + "link");
    std::filesystem::create_directories(SearchHistory::folderPath());
    const auto entry = SearchHistory::folderPath() + "1700000000.0.jpg";
    write(entry);

    app.mainScreen()->getDataFromSettings("Clear Cache");
    EXPECT_EQ(app.web->calls, (std::vector<std::string> { "cookies", "website data" }));
    EXPECT_TRUE(std::filesystem::is_empty(temporary));
    EXPECT_TRUE(std::filesystem::exists(outside));
    EXPECT_TRUE(std::filesystem::exists(entry));

    app.mainScreen()->getDataFromSettings("Erase Search History");
    EXPECT_FALSE(std::filesystem::exists(SearchHistory::folderPath()));
    EXPECT_TRUE(std::filesystem::exists(outside));
}

TEST(SettingsActions, theShareSheetExcludesTypesByTheSystemVersion)
{
    const std::vector<std::string> base {
        kit::ActivityType::AddToReadingList, kit::ActivityType::AssignToContact, kit::ActivityType::MarkupAsPDF,
        kit::ActivityType::OpenInIBooks, kit::ActivityType::Print, kit::ActivityType::SaveToCameraRoll,
        kit::ActivityType::PostToVimeo, kit::ActivityType::PostToWeibo, kit::ActivityType::PostToTencentWeibo,
    };
    const std::vector<std::string> all { kit::ActivityType::AddToHomeScreen, kit::ActivityType::CollaborationCopyLink, kit::ActivityType::CollaborationInviteWithLink, kit::ActivityType::SharePlay };
    struct Case {
        const char* version;
        std::vector<std::string> added;
    };
    const Case cases[] = {
        { "12", {} },
        { "15.3", {} },
        { "", {} },
        { "bookworm", {} },
        { "15.4", { kit::ActivityType::SharePlay } },
        { "15.10", { kit::ActivityType::SharePlay } },
        { "16", { all[1], all[2], all[3] } },
        { "16.3", { all[1], all[2], all[3] } },
        { "16.4", all },
        { "16.10", all },
        { "17.0.1", all },
    };
    for (const auto& c : cases) {
        auto expected = base;
        expected.insert(expected.end(), c.added.begin(), c.added.end());
        EXPECT_EQ(excludedActivityTypesForSystemVersion(c.version), expected) << c.version;
    }

    // The sheet the share button shows carries them, and the address as given.
    SettingsApp app;
    kit::Device::current().setSystemVersionForTesting("16.4");
    UserPreference::shared().appShareURL = "https://vexo.example/share?from=app";
    ASSERT_TRUE(app.automation.tap(kit::Automation::Query::identifier("main.share")));
    app.app.loop.runFor(1);
    auto sheet = std::dynamic_pointer_cast<kit::ActivityViewController>(app.presented());
    ASSERT_TRUE(sheet);
    auto expected = base;
    expected.insert(expected.end(), all.begin(), all.end());
    EXPECT_EQ(sheet->excludedActivityTypes(), expected);
    EXPECT_EQ(app.app.backend->sharedItems(), (std::vector<std::vector<std::string>> { { "https://vexo.example/share?from=app" } }));
    ASSERT_TRUE(app.automation.tap(kit::Automation::Query::identifier("share.copyLink")));
    app.app.loop.runFor(1);
    EXPECT_EQ(app.app.backend->pasteboard().string, "https://vexo.example/share?from=app");
    EXPECT_FALSE(app.presented());
    kit::Device::current().setSystemVersionForTesting(std::nullopt);
}

TEST(SettingsActions, onlyAWebAddressIsShared)
{
    for (const char* address : { "file:///etc/passwd", "javascript:alert(1)", "", "not an address" }) {
        SettingsApp app;
        UserPreference::shared().appShareURL = address;
        app.mainScreen()->getDataFromSettings("Share This App");
        app.app.loop.runFor(1);
        EXPECT_FALSE(app.presented()) << address;
        EXPECT_TRUE(app.app.backend->sharedItems().empty()) << address;
        // The tap and the button's press still happen.
        EXPECT_EQ(app.app.backend->hapticCount(kit::ImpactFeedbackStyle::Light), 1u) << address;
    }
}

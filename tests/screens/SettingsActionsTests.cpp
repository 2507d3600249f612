/*
 * Tests how the main screen reacts to each settings title it receives. Titles can clear data and
 * show a toast, ask for a store review, present a share sheet, or open a legal page in the in-app
 * browser. Each case launches a fresh SettingsApp, sets preferences or environment, and calls
 * getDataFromSettings or openLegalPage directly. It then runs the event loop briefly and reads the
 * fake backend's counters, the presented controller and the files on disk. Further tests cover the
 * version-dependent list of excluded share types, that only web addresses are shared, and which
 * data the two clearing paths remove or keep.
 */
#include "kit/foundation/AppPaths.h"
#include "kit/foundation/Date.h"
#include "kit/foundation/FileManager.h"
#include "kit/foundation/URL.h"
#include "kit/foundation/URLRequest.h"
#include "kit/ui/ActivityViewController.h"
#include "kit/ui/AssetCatalog.h"
#include "kit/ui/Button.h"
#include "kit/ui/Device.h"
#include "kit/web/HTTPCookieStorage.h"
#include "kit/web/SafariViewController.h"
#include "kit/web/WebView.h"
#include "kit/web/WebsiteDataStore.h"
#include "services/SearchHistory.h"
#include "services/UserPreference.h"
#include "tests/screens/MainScreenApp.h"
#include "tests/support/ScriptedResponder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace vexo;

namespace {

// Launching in the constructor puts every test on the main screen; toastShown counts a toast as
// shown while the automation tree holds an element with that text.
struct SettingsApp : test::MainScreenApp {
    SettingsApp() { launch(); }

    bool toastShown(const char* text) const { return automation.find(kit::Automation::Query::text(text)) != nullptr; }
};

// Creates or overwrites the file with one character, which is enough for the clearing tests to
// check that it exists.
void write(const std::string& path)
{
    std::ofstream(path) << "x";
}

// Reads the whole file into a string so a test can search it for a cookie name.
std::string contents(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}

TEST(SettingsActions, eachTitleRunsItsActionAndOnlyTheClearingTitlesShowAToast)
{
    // toast is the one message expected, or null for none; reviews and sheets are the backend's
    // expected counts; browserPath is the path the in-app browser must open, or null when no
    // browser may be presented.
    struct Case {
        const char* title;
        const char* toast;
        size_t reviews;
        size_t sheets;
        const char* browserPath;
    };
    // The last three rows show that titles match exactly: a different case, a trailing space or an
    // empty title triggers no action at all.
    const Case cases[] = {
        { "Clear Cache", "Temporary data and cache have been cleared.", 0, 0, nullptr },
        { "Erase Search History", "Search history has been erased.", 0, 0, nullptr },
        { "Rate This App", nullptr, 1, 0, nullptr },
        { "Share This App", nullptr, 0, 1, nullptr },
        { "Privacy Policy", nullptr, 0, 0, "/docs/privacy.html" },
        { "Terms of Service", nullptr, 0, 0, "/docs/terms.html" },
        { "clear cache", nullptr, 0, 0, nullptr },
        { "Clear Cache ", nullptr, 0, 0, nullptr },
        { "", nullptr, 0, 0, nullptr },
    };
    for (const auto& c : cases) {
        // A fresh app per case keeps counters, toasts and presented controllers from carrying over
        // between titles.
        SettingsApp app;
        // A web address is needed here, otherwise "Share This App" presents nothing (see
        // onlyAWebAddressIsShared).
        UserPreference::shared().appShareURL = "https://vexo.example/app";
        app.mainScreen()->getDataFromSettings(c.title);
        // Presentations and toasts complete asynchronously, so the loop runs before anything is
        // checked.
        app.app.loop.runFor(1);
        // Both toasts are checked in every case, so a title that shows the other toast, or both,
        // also fails.
        for (const char* toast : { "Temporary data and cache have been cleared.", "Search history has been erased." })
            EXPECT_EQ(app.toastShown(toast), c.toast && std::string(c.toast) == toast) << c.title;
        EXPECT_EQ(app.app.backend->storeReviewRequestCount(), c.reviews) << c.title;
        EXPECT_EQ(app.app.backend->sharedItems().size(), c.sheets) << c.title;
        // The dynamic cast turns any other presented controller into null, so only a real in-app
        // browser counts.
        auto browser = std::dynamic_pointer_cast<kit::SafariViewController>(app.presented());
        EXPECT_EQ(browser != nullptr, c.browserPath != nullptr) << c.title;
        if (browser && c.browserPath) {
            EXPECT_EQ(browser->url().absoluteString(), std::string("http://127.0.0.1:9") + c.browserPath) << c.title;
        }
    }
}

TEST(SettingsActions, aPolicyPageOpensInTheInAppBrowserTintedWithTheAccentColour)
{
    // The scripted responder serves both legal pages, so the browser really loads them; its base
    // URL reaches the app through VEXO_BACKEND_URL.
    test::ScriptedResponder backend;
    backend.reply("/docs/privacy.html", { 200, "text/html", "<html><title>Privacy</title></html>" });
    backend.reply("/docs/terms.html", { 200, "text/html", "<html><title>Terms</title></html>" });
    // Asserted first because the tint comparisons below dereference it.
    const auto accent = kit::colorNamed("AccentColor");
    ASSERT_TRUE(accent);
    // Any title but the terms' opens the privacy page.
    const std::pair<const char*, const char*> cases[] = {
        { "Terms of Service", "Terms" },
        { "Privacy Policy", "Privacy" },
        { "Something Else", "Privacy" },
    };
    for (const auto& [title, pageTitle] : cases) {
        SettingsApp app;
        // Set after launch and before openLegalPage, so the test relies on the address being read
        // when the page opens.
        app.environment.set("VEXO_BACKEND_URL", backend.baseURL());
        app.mainScreen()->openLegalPage(title);
        app.app.loop.runFor(1);
        auto browser = std::dynamic_pointer_cast<kit::SafariViewController>(app.presented());
        ASSERT_TRUE(browser) << title;
        EXPECT_EQ(browser->preferredControlTintColor(), accent) << title;
        // The Done button is found by its accessibility identifier; it must carry the accent tint
        // just like the browser's controls.
        auto done = std::dynamic_pointer_cast<kit::Button>(app.automation.find(kit::Automation::Query::identifier("inAppBrowserDone")));
        ASSERT_TRUE(done) << title;
        EXPECT_EQ(done->tintColor(), *accent) << title;
        ASSERT_TRUE(browser->webView()) << title;
        // The page is really fetched from the backend and shown.
        ASSERT_TRUE(app.app.loop.runUntil([&] { return browser->webView()->title() == pageTitle; })) << title;
        // The expected path follows from the page title: "Terms" means terms.html and every other
        // title privacy.html, so "Something Else" must land on privacy.
        EXPECT_EQ(browser->webView()->url()->path(), std::string(pageTitle) == "Terms" ? "/docs/terms.html" : "/docs/privacy.html") << title;
    }
}

TEST(SettingsActions, clearCacheEmptiesTheTemporaryFolderAndKeepsTheHistory)
{
    SettingsApp app;
    // Paths are appended to it with no separator, so the directory string must end with one.
    const auto temporary = kit::AppPaths::temporaryDirectory();
    ASSERT_FALSE(temporary.empty());
    write(temporary + "upload.jpg");
    // A nested folder checks that clearing also removes subdirectories, not only top-level files.
    std::filesystem::create_directories(temporary + "folder/inner");
    write(temporary + "folder/inner/file");
    // A link out of the folder goes; what it points to stays.
    const auto outside = app.app.home.root() + "/outside.txt";
    write(outside);
    std::filesystem::create_symlink(outside, temporary + "link");
    std::filesystem::create_directories(SearchHistory::folderPath());
    // The history entry lives outside the temporary folder and must survive "Clear Cache".
    const auto entry = SearchHistory::folderPath() + "1700000000.0.jpg";
    write(entry);

    // No loop run follows, so the files must already be gone when the call returns.
    app.mainScreen()->getDataFromSettings("Clear Cache");
    // is_empty requires the folder itself to remain while everything inside it is gone.
    EXPECT_TRUE(std::filesystem::is_empty(temporary));
    EXPECT_TRUE(std::filesystem::exists(outside));
    EXPECT_TRUE(std::filesystem::exists(entry));

    app.mainScreen()->getDataFromSettings("Erase Search History");
    // Erasing removes the whole history folder, and the link's target outside the app's folders
    // still stays.
    EXPECT_FALSE(std::filesystem::exists(SearchHistory::folderPath()));
    EXPECT_TRUE(std::filesystem::exists(outside));
}

// A page of a web view on the default data store sets a cookie, and the app's own cookie
// storage holds one. Clearing the website data after an upload keeps both; "Clear Cache"
// removes both, from memory and from the store's file, and the history stays throughout.
TEST(SettingsActions, onlyClearCacheRemovesCookiesAndNeitherClearingTouchesTheHistory)
{
    SettingsApp app;
    test::ScriptedResponder site;
    // Max-Age makes the cookie persistent, so the store also writes it to its cookie file.
    site.reply("/set", { 200, "text/html", "<html><title>Set</title></html>", { { "Set-Cookie", "visitor=42; Max-Age=3600; Path=/" } } });
    site.reply("/check", { 200, "text/html", "<html><title>Check</title></html>" });
    auto store = kit::WebsiteDataStore::defaultDataStore();
    // A position of 0 means the store's directory lies under the test home, so clearing cannot
    // touch data outside the test.
    ASSERT_EQ(store->dataDirectory().find(app.app.home.root()), 0u) << "the store lives in the test's home";
    // The file is checked alongside the in-memory store to prove that clearing reaches the disk as
    // well.
    const auto cookieFile = store->dataDirectory() + "/cookies.json";

    kit::WebViewConfiguration configuration;
    configuration.websiteDataStore = store;
    auto webView = kit::WebView::make({ 0, 0, 390, 700 }, configuration);
    // Loads a path from the scripted site and waits for both the expected title and the end of
    // loading; returns false if that never happens.
    const auto load = [&](const std::string& path, const std::string& title) {
        webView->loadRequest(kit::URLRequest(*kit::URL::fromString(site.baseURL() + path)));
        return app.app.loop.runUntil([&] { return webView->title() == title && !webView->isLoading(); });
    };
    ASSERT_TRUE(load("/set", "Set"));
    ASSERT_NE(contents(cookieFile).find("visitor"), std::string::npos);
    auto& appCookies = kit::HTTPCookieStorage::sharedHTTPCookieStorage();
    // A cookie in the app's own storage, separate from the web view's store, so both clearing
    // paths must handle two stores.
    ASSERT_TRUE(appCookies.setCookieFromHeader("token=7; Max-Age=3600", *kit::URL::fromString(site.baseURL() + "/")));

    std::filesystem::create_directories(SearchHistory::folderPath());
    const auto entry = SearchHistory::folderPath() + "1700000000.0.jpg";
    write(entry);
    // A file in the temporary folder that clearTemporaryFiles has to remove.
    const auto leftOver = app.makeTemporaryFile();

    // What runs after every upload: website data but cookies, then the temporary folder.
    ViewController::clearTemporaryFiles();
    app.app.loop.runFor(1);
    EXPECT_FALSE(std::filesystem::exists(leftOver));
    // After the upload cleanup, the web cookie is still in memory and in the file, and the app's
    // cookie is still stored.
    EXPECT_EQ(store->httpCookieStore().cookies().size(), 1u);
    EXPECT_NE(contents(cookieFile).find("visitor"), std::string::npos);
    EXPECT_EQ(appCookies.cookies().size(), 1u);
    ASSERT_TRUE(load("/check", "Check"));
    // The request for /check still sends the cookie, so the web view keeps using it after the
    // cleanup.
    EXPECT_EQ(site.requests("/check").back().header("Cookie"), "visitor=42");
    EXPECT_TRUE(std::filesystem::exists(entry));

    app.mainScreen()->getDataFromSettings("Clear Cache");
    app.app.loop.runFor(1);
    // After "Clear Cache", both stores are empty and the cookie name no longer appears in the
    // file.
    EXPECT_TRUE(store->httpCookieStore().cookies().empty());
    EXPECT_EQ(contents(cookieFile).find("visitor"), std::string::npos);
    EXPECT_TRUE(appCookies.cookies().empty());
    webView->reload();
    // A reload keeps the title "Check", so the wait is on a second request for /check reaching the
    // site.
    ASSERT_TRUE(app.app.loop.runUntil([&] { return site.requests("/check").size() == 2 && !webView->isLoading(); }));
    // The reloaded request carries no cookie, so its Cookie header reads empty.
    EXPECT_EQ(site.requests("/check").back().header("Cookie"), "");
    EXPECT_TRUE(std::filesystem::exists(entry));
    EXPECT_TRUE(app.toastShown("Temporary data and cache have been cleared."));
}

TEST(SettingsActions, theShareSheetExcludesTypesByTheSystemVersion)
{
    // Types excluded on every system version, in the order the function returns them.
    const std::vector<std::string> base {
        kit::ActivityType::AddToReadingList, kit::ActivityType::AssignToContact, kit::ActivityType::MarkupAsPDF,
        kit::ActivityType::OpenInIBooks, kit::ActivityType::Print, kit::ActivityType::SaveToCameraRoll,
        kit::ActivityType::PostToVimeo, kit::ActivityType::PostToWeibo, kit::ActivityType::PostToTencentWeibo,
    };
    // Extras by version: index 0 (AddToHomeScreen) comes only from 16.4, indices 1–3 from 16, and
    // SharePlay alone from 15.4.
    const std::vector<std::string> all { kit::ActivityType::AddToHomeScreen, kit::ActivityType::CollaborationCopyLink, kit::ActivityType::CollaborationInviteWithLink, kit::ActivityType::SharePlay };
    struct Case {
        const char* version;
        std::vector<std::string> added;
    };
    // Version parts compare as numbers: "15.10" gets SharePlay and "16.10" gets everything,
    // although as text they sort before "15.4" and "16.4"; empty or non-numeric versions add
    // nothing.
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
        // The vectors are compared in order, so the extras must follow the base types.
        expected.insert(expected.end(), c.added.begin(), c.added.end());
        EXPECT_EQ(excludedActivityTypesForSystemVersion(c.version), expected) << c.version;
    }

    // The sheet the share button shows carries them, and the address as given.
    SettingsApp app;
    // The version is a device-wide override and is reset at the end so later tests see the real
    // one.
    kit::Device::current().setSystemVersionForTesting("16.4");
    UserPreference::shared().appShareURL = "https://vexo.example/share?from=app";
    ASSERT_TRUE(app.automation.tap(kit::Automation::Query::identifier("main.share")));
    app.app.loop.runFor(1);
    auto sheet = std::dynamic_pointer_cast<kit::ActivityViewController>(app.presented());
    ASSERT_TRUE(sheet);
    auto expected = base;
    expected.insert(expected.end(), all.begin(), all.end());
    EXPECT_EQ(sheet->excludedActivityTypes(), expected);
    // One sheet was shared with exactly one item: the address as stored, query included.
    EXPECT_EQ(app.app.backend->sharedItems(), (std::vector<std::vector<std::string>> { { "https://vexo.example/share?from=app" } }));
    ASSERT_TRUE(app.automation.tap(kit::Automation::Query::identifier("share.copyLink")));
    app.app.loop.runFor(1);
    // "Copy link" puts the address on the pasteboard and the sheet is dismissed.
    EXPECT_EQ(app.app.backend->pasteboard().string, "https://vexo.example/share?from=app");
    EXPECT_FALSE(app.presented());
    kit::Device::current().setSystemVersionForTesting(std::nullopt);
}

TEST(SettingsActions, onlyAWebAddressIsShared)
{
    // None of these is an http or https address: a file path, a script scheme, an empty string and
    // plain text.
    for (const char* address : { "file:///etc/passwd", "javascript:alert(1)", "", "not an address" }) {
        SettingsApp app;
        UserPreference::shared().appShareURL = address;
        app.mainScreen()->getDataFromSettings("Share This App");
        app.app.loop.runFor(1);
        // No sheet is presented and nothing reaches the backend's shared items for any of them.
        EXPECT_FALSE(app.presented()) << address;
        EXPECT_TRUE(app.app.backend->sharedItems().empty()) << address;
        // The tap and the button's press still happen.
        EXPECT_EQ(app.app.backend->hapticCount(kit::ImpactFeedbackStyle::Light), 1u) << address;
    }
}

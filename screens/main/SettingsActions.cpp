// The settings actions of the main screen: what the settings popup's titles run, the share
// button, and the clearing that follows every successful upload.

#include "screens/main/ViewController.h"

#include "kit/foundation/AppPaths.h"
#include "kit/foundation/Bundle.h"
#include "kit/foundation/Date.h"
#include "kit/foundation/FileManager.h"
#include "kit/foundation/URL.h"
#include "kit/ui/ActivityViewController.h"
#include "kit/ui/Application.h"
#include "kit/ui/Button.h"
#include "kit/ui/Device.h"
#include "kit/ui/StoreReviewController.h"
#include "kit/web/HTTPCookieStorage.h"
#include "kit/web/SafariViewController.h"
#include "kit/web/WebsiteDataStore.h"
#include "services/BackendConfiguration.h"
#include "services/Misc.h"
#include "services/SceneLookup.h"
#include "services/UserPreference.h"
#include "ui/Extensions.h"
#include "ui/Toast.h"

#include <charconv>

namespace vexo {

namespace {

bool isWebAddress(const kit::URL& url)
{
    const auto scheme = url.scheme();
    if (!scheme)
        return false;
    std::string lower(*scheme);
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "http" || lower == "https";
}

// The store's write-review link: the scheme "itms-apps", the store's web host, the product's
// page and the review query. Host and product identifier are settings of the bundle.
std::optional<kit::URL> storeReviewLink()
{
    const auto& bundle = kit::Bundle::main();
    const auto host = bundle.stringForInfoDictionaryKey("VexoStoreHost").value_or("");
    const auto product = bundle.stringForInfoDictionaryKey("VexoStoreProductID").value_or("");
    if (host.empty() || product.empty())
        return std::nullopt;
    return kit::URL::fromString("itms-apps://" + host + "/us/app/id" + product + "?action=write-review&mt=8");
}

}

bool isSystemVersionAtLeast(const std::string& version, int major, int minor)
{
    int parts[2] { 0, 0 };
    const char* cursor = version.data();
    const char* end = version.data() + version.size();
    for (int index = 0; index < 2 && cursor < end; ++index) {
        const auto [next, error] = std::from_chars(cursor, end, parts[index]);
        if (error != std::errc())
            break;
        cursor = next;
        if (cursor == end || *cursor != '.')
            break;
        ++cursor;
    }
    return parts[0] != major ? parts[0] > major : parts[1] >= minor;
}

std::vector<std::string> excludedActivityTypesForSystemVersion(const std::string& systemVersion)
{
    std::vector<std::string> types {
        kit::ActivityType::AddToReadingList,
        kit::ActivityType::AssignToContact,
        kit::ActivityType::MarkupAsPDF,
        kit::ActivityType::OpenInIBooks,
        kit::ActivityType::Print,
        kit::ActivityType::SaveToCameraRoll,
        kit::ActivityType::PostToVimeo,
        kit::ActivityType::PostToWeibo,
        kit::ActivityType::PostToTencentWeibo,
    };
    if (isSystemVersionAtLeast(systemVersion, 16, 4))
        types.push_back(kit::ActivityType::AddToHomeScreen);
    if (isSystemVersionAtLeast(systemVersion, 16, 0)) {
        types.push_back(kit::ActivityType::CollaborationCopyLink);
        types.push_back(kit::ActivityType::CollaborationInviteWithLink);
    }
    if (isSystemVersionAtLeast(systemVersion, 15, 4))
        types.push_back(kit::ActivityType::SharePlay);
    return types;
}

void ViewController::getDataFromSettings(const std::string& title)
{
    if (title == "Clear Cache") {
        clearCache();
        presentMessageToast(*view(), "Temporary data and cache have been cleared.");
    } else if (title == "Erase Search History") {
        Misc::eraseSearchHistory();
        presentMessageToast(*view(), "Search history has been erased.");
    } else if (title == "Rate This App") {
        rateApp();
    } else if (title == "Share This App") {
        shareAppLink(buttonShareApp);
    } else if (title == "Privacy Policy" || title == "Terms of Service") {
        openLegalPage(title);
    }
}

void ViewController::openLegalPage(const std::string& title)
{
    const auto url = BackendConfiguration::url(title == "Terms of Service" ? termsOfServicePath : privacyPolicyPath);
    if (!url)
        return;
    if (!kit::Application::shared().canOpenURL(*url))
        return;
    // The in-app browser shows web addresses only; canOpenURL has said this is one.
    auto browser = kit::SafariViewController::make(*url);
    if (!browser)
        return;
    browser->setPreferredControlTintColor(accentColorNamed());
    presentViewController(browser, true);
}

void ViewController::shareAppLink(const std::shared_ptr<kit::View>& sender)
{
    lightHapticTap();
    if (sender)
        animateButtonPress(sender, [] { });
    // Only a web address is offered: the address comes from the backend's status reply.
    const auto url = kit::URL::fromString(UserPreference::shared().appShareURL);
    if (!url || !isWebAddress(*url))
        return;
    auto sheet = std::make_shared<kit::ActivityViewController>(std::vector<kit::ActivityItem> { *url }, std::vector<std::string> {});
    sheet->setExcludedActivityTypes(excludedActivityTypesForSystemVersion(kit::Device::current().systemVersion()));
    if (kit::Device::current().userInterfaceIdiom() == kit::Device::UserInterfaceIdiom::Pad)
        sheet->setSourceView(sender);
    presentViewController(sheet, true);
}

void ViewController::clearWebsiteData()
{
    auto types = kit::WebsiteDataStore::allWebsiteDataTypes();
    types.erase(kit::WebsiteDataType::Cookies);
    // Nothing waits for the removal; the engines finish it on their own.
    kit::WebsiteDataStore::defaultDataStore()->removeDataOfTypes(types, kit::Date::distantPast(), [] { });
}

void ViewController::clearTemporaryFiles()
{
    clearWebsiteData();
    // The app's private temporary folder, ending in "/"; empty when it is unsafe or missing,
    // and then nothing is deleted (never a path relative to the working directory).
    const auto folder = kit::AppPaths::temporaryDirectory();
    if (folder.empty() || folder.back() != '/')
        return;
    const auto& files = kit::FileManager::defaultManager();
    const auto names = files.contentsOfDirectory(folder);
    if (!names)
        return;
    for (const auto& name : *names) {
        // A symbolic link is removed itself, never what it points to.
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos || !files.removeItem(folder + name))
            return;
    }
}

void ViewController::clearCache()
{
    kit::HTTPCookieStorage::sharedHTTPCookieStorage().removeCookiesSinceDate(kit::Date::distantPast());
    kit::WebsiteDataStore::defaultDataStore()->removeDataOfTypes({ kit::WebsiteDataType::Cookies }, kit::Date::distantPast(), [] { });
    clearTemporaryFiles();
}

void ViewController::rateApp()
{
    auto& application = kit::Application::shared();
    if (const auto link = storeReviewLink(); link && application.canOpenURL(*link)) {
        application.openURL(*link);
        return;
    }
    auto scene = std::dynamic_pointer_cast<kit::WindowScene>(foregroundActiveScene(application.connectedScenes()));
    if (scene)
        kit::StoreReviewController::requestReviewInScene(*scene);
}

}

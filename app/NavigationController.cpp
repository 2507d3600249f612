/*
 * Runs the launch checks for each window root and handles the backend's status reply. viewDidLoad
 * counts the launch, may request a store review and writes default preferences, then calls
 * checkAppStatus, which posts statusRequestBody to the backend. The reply is moved to the main
 * queue and read by handleAppStatusResponse, which stores the app and share addresses, may turn
 * ads on and may call showUpdateAlert. That queues presentUpdateAlert, whose Update Now action
 * opens the stored app address through openAppStorePage. The state these steps share lives in
 * UserPreference and the standard user defaults.
 */
#include "app/NavigationController.h"

#include "kit/foundation/DispatchQueue.h"
#include "kit/foundation/JSON.h"
#include "kit/foundation/PercentEncoding.h"
#include "kit/foundation/URLSession.h"
#include "kit/foundation/UserDefaults.h"
#include "kit/ui/AlertController.h"
#include "kit/ui/Application.h"
#include "kit/ui/Device.h"
#include "kit/ui/Scene.h"
#include "kit/ui/StoreReviewController.h"
#include "services/BackendConfiguration.h"
#include "services/DeviceInformation.h"
#include "services/SceneLookup.h"
#include "services/UserPreference.h"
#include "ui/Extensions.h"

namespace vexo {

namespace {

// The path is handed to BackendConfiguration::url; when that yields no address, no status request
// is sent.
constexpr const char* statusPath = "/app/controls/init.php";
constexpr double statusRequestTimeout = 60;
// Compared with the count after this load has been counted, so the review is first asked on the
// fourth load. Example: a count of 3 asks nothing; at 4, with asked_for_review still false, a
// review is requested.
constexpr int64_t launchesBeforeReview = 4;

constexpr const char* forcedUpdateTitle = "Important Update Available";
constexpr const char* forcedUpdateMessage = "There is an important update available for this app. Please update it from the App Store.";
constexpr const char* optionalUpdateTitle = "New Version Available";
constexpr const char* optionalUpdateMessage = "There is a newer version of this app available for download. Please update it from the App Store.";

}

void NavigationController::viewDidLoad()
{
    kit::NavigationController::viewDidLoad();

    auto& defaults = kit::UserDefaults::standard();
    // The counter is incremented before it is read, so the first launch reads 1. Each root rebuilt
    // by the scene delegate is a new controller, and its load counts again.
    UserPreference::incrementCounter("number_of_launches");
    const auto launches = defaults.integerForKey("number_of_launches");

    if (launches >= launchesBeforeReview && !defaults.boolForKey("asked_for_review")) {
        // Only the foreground active scene is used. The cast yields null for a scene that is not a
        // window scene, and then no review is requested.
        auto scene = std::dynamic_pointer_cast<kit::WindowScene>(foregroundActiveScene(kit::Application::shared().connectedScenes()));
        if (scene)
            kit::StoreReviewController::requestReviewInScene(*scene);
        // Asked at most once per installation from here, whether or not a scene was there to ask in.
        UserPreference::save("asked_for_review", true);
    }

    // Both preferences start out on; a value the user stored, false included, stays.
    if (!defaults.valueForKey("should_show_preview"))
        UserPreference::save("should_show_preview", true);
    if (!defaults.valueForKey("is_history_enabled"))
        UserPreference::save("is_history_enabled", true);

    // This runs on every load, so each rebuilt root sends its own status request.
    checkAppStatus();
}

// Example: ("k", "1.2", "id", "17.0", 5) gives
// api=k&app_version&app_version=1.2&device_id=id&system_version=17.0&launches=5. The launch count
// is not encoded because std::to_string yields only digits and a minus sign.
std::string NavigationController::statusRequestBody(const std::string& apiKey, const std::string& appVersion, const std::string& deviceIdentifier, const std::string& systemVersion, int64_t launches)
{
    // The bare "app_version" before the valued one is what the backend has always been sent.
    return "api=" + kit::formURLEncode(apiKey)
        + "&app_version&app_version=" + kit::formURLEncode(appVersion)
        + "&device_id=" + kit::formURLEncode(deviceIdentifier)
        + "&system_version=" + kit::formURLEncode(systemVersion)
        + "&launches=" + std::to_string(launches);
}

void NavigationController::checkAppStatus()
{
    const auto url = BackendConfiguration::url(statusPath);
    // Without a configured address nothing is sent, and the stored preferences stay as they were.
    if (!url)
        return;
    kit::URLRequest request(*url, kit::URLRequestCachePolicy::UseProtocolCachePolicy, statusRequestTimeout);
    request.httpMethod = "POST";
    const auto body = statusRequestBody(BackendConfiguration::apiKey(), DeviceInformation::appVersion(), DeviceInformation::deviceIdentifier(),
        kit::Device::current().systemVersion(), kit::UserDefaults::standard().integerForKey("number_of_launches"));
    request.httpBody = std::vector<uint8_t>(body.begin(), body.end());

    // The completion keeps this controller until its reply is handled, even once it is no
    // longer the window's root. The status code is not looked at: any JSON object is applied.
    auto task = kit::URLSession::shared().dataTask(std::move(request),
        [controller = sharedAs<NavigationController>()](std::optional<std::vector<uint8_t>> data, std::optional<kit::HTTPURLResponse>, std::optional<kit::URLError> error) mutable {
            // On an error the captured controller is simply dropped. Otherwise it moves, with the
            // data, into a main-queue block, so the reply is always handled on the main queue.
            if (error)
                return;
            kit::DispatchQueue::main().async([controller = std::move(controller), data = std::move(data)] {
                controller->handleAppStatusResponse(data);
            });
        });
    // The request starts with resume(); the reply arrives later through the completion above.
    task->resume();
}

// Example: "1.2" is older than "1.2.1" because it is a prefix. "2.0" is not older than "10.0",
// because '2' sorts after '1'.
bool NavigationController::isOlderVersion(const std::string& appVersion, const std::string& latestVersion)
{
    // std::string compares by unsigned byte value, and a prefix sorts first.
    return appVersion != latestVersion && appVersion < latestVersion;
}

void NavigationController::handleAppStatusResponse(const std::optional<std::vector<uint8_t>>& data)
{
    // A missing body, or one over maximumStatusReplyBytes, is dropped before parsing.
    if (!data || data->size() > maximumStatusReplyBytes)
        return;
    const auto reply = kit::json::parse(std::span<const uint8_t>(*data));
    // Anything but a JSON object, arrays and bare values included, changes nothing.
    if (!reply || !reply->is_object())
        return;

    auto& preferences = UserPreference::shared();
    // Each address is replaced only when the reply carries it as text; otherwise the earlier value
    // stays.
    if (auto appURL = kit::json::text(*reply, "app_url"))
        preferences.appURL = std::move(*appURL);
    if (auto appShareURL = kit::json::text(*reply, "app_share_url"))
        preferences.appShareURL = std::move(*appShareURL);

    // A flag that is absent, or cannot be read as a boolean under this rule, becomes false through
    // value_or.
    const auto booleanValue = [&](const char* key) { return kit::json::boolean(*reply, key, kit::json::BooleanRule::NumbersZeroOne); };
    // An update is offered only when check_for_updates is true and latest_app_version is text that
    // sorts after the running version. force_update then decides whether the alert can be
    // dismissed.
    if (booleanValue("check_for_updates").value_or(false)) {
        if (const auto latestVersion = kit::json::text(*reply, "latest_app_version")) {
            if (isOlderVersion(DeviceInformation::appVersion(), *latestVersion))
                showUpdateAlert(booleanValue("force_update").value_or(false));
        }
    }

    // Ads are only switched on here, never off: a false or missing show_ads leaves the preference
    // as it was.
    if (booleanValue("show_ads").value_or(false))
        preferences.showAds = true;
}

void NavigationController::showUpdateAlert(bool force)
{
    std::string title = force ? forcedUpdateTitle : optionalUpdateTitle;
    std::string message = force ? forcedUpdateMessage : optionalUpdateMessage;
    // The presentation is queued rather than run inline. The block keeps the controller alive
    // until it runs and owns its own copies of both texts.
    kit::DispatchQueue::main().async([controller = sharedAs<NavigationController>(), title = std::move(title), message = std::move(message), force] {
        controller->presentUpdateAlert(title, message, force);
    });
}

void NavigationController::presentUpdateAlert(const std::string& title, const std::string& message, bool force)
{
    auto alert = kit::AlertController::make(title, message, kit::AlertController::Style::Alert);
    // The actions hold the alert weakly because the alert holds the actions added to it; a strong
    // capture would make each keep the other alive.
    std::weak_ptr<kit::AlertController> weakAlert = alert;
    // Weak: the alert is held by this controller while it is shown.
    auto weakController = weakAs<NavigationController>();

    // Only an optional update gets Remind Later, which just closes the alert.
    if (!force) {
        auto remindLater = kit::AlertAction::make(std::string("Remind Later"), kit::AlertAction::Style::Cancel, [weakAlert](kit::AlertAction&) {
            if (auto alert = weakAlert.lock())
                alert->dismissViewControllerAnimated(true);
        });
        remindLater->setValueForKey("titleTextColor", kit::Color::lightGray());
        alert->addAction(remindLater);
    }

    // With force true, the handler queues the store page, queues the same alert again through
    // showUpdateAlert, and then dismisses the current alert. The new presentation therefore runs
    // after this dismissal.
    auto updateNow = accentAlertAction("Update Now", kit::AlertAction::Style::Default, [weakAlert, weakController, force](kit::AlertAction&) {
        // Opening the page is queued on the main queue, not done inside the handler; if the
        // controller is gone by then, nothing opens.
        kit::DispatchQueue::main().asyncAfter(kit::DispatchTime {}, [weakController] {
            if (auto controller = weakController.lock())
                controller->openAppStorePage();
        });
        // A forced update has no other way out: the same alert comes back.
        if (auto controller = weakController.lock(); controller && force)
            controller->showUpdateAlert(true);
        if (auto alert = weakAlert.lock())
            alert->dismissViewControllerAnimated(true);
    });
    alert->addAction(updateNow);

    presentViewController(alert, true);
}

void NavigationController::openAppStorePage()
{
    // The address comes from the backend: only a web page is handed to the system, never a
    // local file or another app's scheme.
    const auto url = kit::URL::fromString(UserPreference::shared().appURL);
    // An address that does not parse, or that has any scheme but http or https, opens nothing.
    if (!url || !url->isHTTPOrHTTPS())
        return;
    kit::Application::shared().openURL(*url);
}

}

#pragma once

#include "kit/ui/NavigationController.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexo {

// The root of every window: the storyboard's initial controller, rebuilt by the scene
// delegate after each hand-over from outside. Each load of one runs the launch checks:
// it counts a launch, may ask for a store review, writes the first-run defaults and asks
// the backend for the app's status, whose reply may offer (or force) an update.
class NavigationController : public kit::NavigationController {
public:
    using kit::NavigationController::NavigationController;

    // Replies larger than this are ignored: the status reply is a handful of short values.
    static constexpr size_t maximumStatusReplyBytes = 64 * 1024;

    void viewDidLoad() override;

    void checkAppStatus();
    void showUpdateAlert(bool force);

    void handleAppStatusResponse(const std::optional<std::vector<uint8_t>>& data);
    void presentUpdateAlert(const std::string& title, const std::string& message, bool force);
    void openAppStorePage();

    // The status request's form body, in the order the backend reads it; every value is
    // form-encoded, so a value can never add or change a field.
    static std::string statusRequestBody(const std::string& apiKey, const std::string& appVersion, const std::string& deviceIdentifier, const std::string& systemVersion, int64_t launches);
    // Whether `appVersion` is older than `latestVersion`: plain text order, character by
    // character, a prefix first. Versions are not read as numbers, so "1.10" sorts before "1.9".
    static bool isOlderVersion(const std::string& appVersion, const std::string& latestVersion);
};

}

/*
 * Converts camera authorization statuses to and from text names using one table, and forwards
 * camera queries and access requests to the shared application's backend.
 */
#include "kit/ui/CaptureDevice.h"

#include "kit/ui/Application.h"
#include "kit/ui/Backend.h"

#include <utility>

namespace kit {

namespace {

// One table serves both directions, so a new status needs only one entry here.
constexpr std::pair<AuthorizationStatus, const char*> statusNames[] = {
    { AuthorizationStatus::NotDetermined, "notDetermined" },
    { AuthorizationStatus::Restricted, "restricted" },
    { AuthorizationStatus::Denied, "denied" },
    { AuthorizationStatus::Authorized, "authorized" },
};

}

std::optional<AuthorizationStatus> authorizationStatusFromName(std::string_view name)
{
    for (const auto& [status, statusName] : statusNames) {
        if (name == statusName)
            return status;
    }
    // An unknown name gives nullopt rather than a default status.
    return std::nullopt;
}

const char* nameOfAuthorizationStatus(AuthorizationStatus status)
{
    for (const auto& [candidate, name] : statusNames) {
        if (candidate == status)
            return name;
    }
    // Reached only for a status missing from the table.
    return "notDetermined";
}

AuthorizationStatus CaptureDevice::authorizationStatusForMediaType(MediaType)
{
    // The media type is ignored; every query goes to the backend's camera status.
    return Application::shared().backend().cameraAuthorizationStatus();
}

void CaptureDevice::requestAccessForMediaType(MediaType, std::function<void(bool)> completion)
{
    // A null completion is replaced with a no-op, so the backend always receives a callable.
    Application::shared().backend().requestCameraAccess(completion ? std::move(completion) : [](bool) { });
}

}

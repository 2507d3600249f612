#pragma once

#include <functional>
#include <optional>
#include <string_view>

namespace kit {

enum class MediaType { Video };

// Whether the app may use the camera. Not determined: the person has not been asked yet.
// Restricted: something other than the person (a policy, a sandbox) rules it out.
enum class AuthorizationStatus { NotDetermined, Restricted, Denied, Authorized };

std::optional<AuthorizationStatus> authorizationStatusFromName(std::string_view name);
const char* nameOfAuthorizationStatus(AuthorizationStatus);

// Camera access, answered by the backend: a scripted state headless, the video devices the
// process can open in the window.
class CaptureDevice {
public:
    static AuthorizationStatus authorizationStatusForMediaType(MediaType);
    // Asks for access; the completion gets the answer, on a later turn of the main queue.
    static void requestAccessForMediaType(MediaType, std::function<void(bool granted)> completion);
};

}

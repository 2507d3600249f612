#pragma once

#include "kit/foundation/URL.h"

#include <optional>
#include <string>
#include <string_view>

namespace vexo {

// Where the backend lives and the key the app identifies itself with. Both are settings:
// the bundle's Info.json holds the defaults ("VexoBackendURL", "VexoAPIKey"), and the
// environment variables VEXO_BACKEND_URL and VEXO_API_KEY override them for local runs and
// tests.
class BackendConfiguration {
public:
    static std::optional<std::string> baseURL();
    static std::string apiKey();
    // The address of `path` on the backend. Absent when no backend is configured, or when it
    // would be plain HTTP to a host other than this machine: requests go over HTTPS, and
    // only a loopback backend may be spoken to in the clear.
    static std::optional<kit::URL> url(std::string_view path);
    // The store page address the app starts with until the backend names another.
    static std::string storePageURL();

    // How long an upload may take in all, in seconds: VEXO_UPLOAD_TIMEOUT when it is a positive
    // number, else defaultUploadTimeout. Well above what the largest upload (a picture scaled
    // to 500 x 500 points) needs on a slow mobile link, so that only a connection that drips
    // its bytes meets it; a silent one fails sooner, after the request's idle timeout.
    static constexpr double defaultUploadTimeout = 300;
    static double uploadTimeout();
};

}

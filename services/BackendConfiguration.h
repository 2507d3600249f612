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
};

}

/*
 * Resolves backend settings: each is taken from the environment first, then from the bundle's info
 * dictionary. The endpoint address is built from the base address only when its scheme passes the
 * HTTPS rule, so callers get either a usable address or none.
 */
#include "services/BackendConfiguration.h"

#include "kit/foundation/Bundle.h"

#include <cmath>
#include <cstdlib>

namespace vexo {

namespace {

std::optional<std::string> setting(const char* environmentName, const char* infoKey)
{
    if (const char* value = std::getenv(environmentName); value && *value)
        return std::string(value);
    // The bundle value may itself be absent; callers choose their own fallback.
    return kit::Bundle::main().stringForInfoDictionaryKey(infoKey);
}

}

std::optional<std::string> BackendConfiguration::baseURL()
{
    return setting("VEXO_BACKEND_URL", "VexoBackendURL");
}

std::string BackendConfiguration::apiKey()
{
    return setting("VEXO_API_KEY", "VexoAPIKey").value_or("");
}

std::optional<kit::URL> BackendConfiguration::url(std::string_view path)
{
    const auto base = baseURL();
    if (!base)
        return std::nullopt;
    const auto baseURL = kit::URL::fromString(*base);
    if (!baseURL || !baseURL->isHTTPOrHTTPS())
        return std::nullopt;
    if (baseURL->hasScheme("http") && !baseURL->isLoopback())
        return std::nullopt;
    return baseURL->appendingPath(path);
}

// Unlike the other settings, the store page address has no environment override.
std::string BackendConfiguration::storePageURL()
{
    return kit::Bundle::main().stringForInfoDictionaryKey("VexoStorePageURL").value_or("");
}

double BackendConfiguration::uploadTimeout()
{
    const char* value = std::getenv("VEXO_UPLOAD_TIMEOUT");
    if (!value || !*value)
        return defaultUploadTimeout;
    char* end = nullptr;
    const double seconds = std::strtod(value, &end);
    // The whole text must be a number: "90" gives 90, while "90s", "0", "-5", "inf" and "nan" all
    // fall back to the default.
    if (*end != '\0' || !std::isfinite(seconds) || seconds <= 0)
        return defaultUploadTimeout;
    return seconds;
}

}

/*
 * Reads the three ad identifiers, each from its environment variable when that is set and
 * non-empty, else from the main bundle's info dictionary, else as empty text.
 */
#include "services/AdConfiguration.h"

#include "kit/foundation/Bundle.h"

#include <cstdlib>

namespace vexo {

namespace {

std::string setting(const char* environmentName, const char* infoKey)
{
    // An empty variable counts as unset, so exporting it empty cannot blank out the bundle
    // default.
    if (const char* value = std::getenv(environmentName); value && *value)
        return value;
    return kit::Bundle::main().stringForInfoDictionaryKey(infoKey).value_or("");
}

}

std::string AdConfiguration::bannerAdUnitID()
{
    return setting("VEXO_BANNER_AD_UNIT_ID", "VexoBannerAdUnitID");
}

std::string AdConfiguration::interstitialAdUnitID()
{
    return setting("VEXO_INTERSTITIAL_AD_UNIT_ID", "VexoInterstitialAdUnitID");
}

std::string AdConfiguration::applicationIdentifier()
{
    return setting("VEXO_AD_APPLICATION_ID", "VexoAdApplicationID");
}

}

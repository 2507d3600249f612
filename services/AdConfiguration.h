#pragma once

#include <string>

namespace vexo {

// The ad unit identifiers and the ad application identifier. All three are settings: the
// bundle's Info.json holds the defaults ("VexoBannerAdUnitID", "VexoInterstitialAdUnitID",
// "VexoAdApplicationID"), and VEXO_BANNER_AD_UNIT_ID, VEXO_INTERSTITIAL_AD_UNIT_ID and
// VEXO_AD_APPLICATION_ID override them. Empty when neither is set.
class AdConfiguration {
public:
    static std::string bannerAdUnitID();
    static std::string interstitialAdUnitID();
    static std::string applicationIdentifier();
};

}

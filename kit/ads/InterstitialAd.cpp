/*
 * Wraps one full-screen ad: load turns the shared loader's answer into an ad object or an error,
 * and presenting hands the creative to a new full-screen controller, at most once.
 */
#include "kit/ads/InterstitialAd.h"

#include "kit/ads/InterstitialAdViewController.h"
#include "kit/ads/MobileAds.h"
#include "kit/foundation/Assertions.h"
#include "kit/foundation/RunLoop.h"

#include <cstdio>

namespace kit {

void InterstitialAd::load(const std::string& adUnitID, const AdRequest& request, LoadCompletion completion)
{
    MobileAds::shared().loadAd(AdFormat::Interstitial, adUnitID, request, [adUnitID, completion = std::move(completion)](std::optional<AdCreative> creative, std::optional<AdError> error) mutable {
        // A creative wins over any error; with none, the completion gets a null ad and the error,
        // or a default-made error when none came.
        if (creative)
            completion(std::make_shared<InterstitialAd>(PrivateTag {}, adUnitID, std::move(*creative)), std::nullopt);
        else
            completion(nullptr, error.value_or(AdError {}));
    });
}

InterstitialAd::InterstitialAd(PrivateTag, std::string adUnitID, AdCreative creative)
    : m_adUnitID(std::move(adUnitID))
    , m_creative(std::move(creative))
{
}

bool InterstitialAd::presentFromRootViewController(const std::shared_ptr<ViewController>& root)
{
    ASSERT(isMainThread());
    if (!root)
        return false;
    if (m_presented) {
        std::fprintf(stderr, "ads: not presenting interstitial for %s again; it has been shown\n", m_adUnitID.c_str());
        return false;
    }
    // Storing the root's answer means a refused presentation leaves the ad unshown and presentable
    // later.
    m_presented = root->presentViewController(std::make_shared<InterstitialAdViewController>(m_creative), true);
    return m_presented;
}

}

#pragma once

#include "kit/ads/AdSource.h"
#include "kit/foundation/CompletionHandler.h"

#include <memory>
#include <optional>
#include <string>

namespace kit {

class ViewController;

// A full-screen ad. A loaded ad is shown once: presenting it again is refused and logged, and
// an app that wants another loads a new one.
class InterstitialAd final : public std::enable_shared_from_this<InterstitialAd> {
    struct PrivateTag {
        explicit PrivateTag() = default;
    };

public:
    using LoadCompletion = CompletionHandler<void(std::shared_ptr<InterstitialAd>, std::optional<AdError>)>;

    // Asks the configured ad source for an interstitial. The completion runs exactly once, on
    // the main queue on a later turn, with the ad or with an error (no fill without a source).
    static void load(const std::string& adUnitID, const AdRequest& request, LoadCompletion completion);

    InterstitialAd(PrivateTag, std::string adUnitID, AdCreative creative);

    const std::string& adUnitID() const { return m_adUnitID; }
    const AdCreative& creative() const { return m_creative; }
    bool hasBeenPresented() const { return m_presented; }

    // Presents the ad full screen over `root`, which must be in a window. The ad closes with
    // its "Close" button. False when the presentation is refused (no root, the root already
    // presents something, the ad was shown before); an ad that was refused stays unshown and
    // can be presented later.
    bool presentFromRootViewController(const std::shared_ptr<ViewController>& root);

private:
    std::string m_adUnitID;
    AdCreative m_creative;
    bool m_presented { false };
};

}

#pragma once

namespace vexo {

// Lets a screen opened from the main screen ask it to show its interstitial ad.
class InterstitialOnViewControllerProtocol {
public:
    virtual ~InterstitialOnViewControllerProtocol() = default;
    virtual void showInterstitialAd() = 0;
};

}

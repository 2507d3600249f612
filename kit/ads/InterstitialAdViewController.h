#pragma once

#include "kit/ads/AdSource.h"
#include "kit/ui/ViewController.h"

namespace kit {

// What an interstitial shows: its headline over the whole window and a "Close" button.
class InterstitialAdViewController final : public ViewController {
public:
    explicit InterstitialAdViewController(AdCreative creative);
    const char* typeName() const override { return "InterstitialAdViewController"; }

    const AdCreative& creative() const { return m_creative; }
    void loadView() override;

private:
    AdCreative m_creative;
};

}

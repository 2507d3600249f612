#pragma once

#include "kit/ui/ViewController.h"
#include "screens/history/UpdateSearchHistory.h"
#include "screens/main/InterstitialOnViewControllerProtocol.h"

#include <memory>

namespace vexo {

// The preview of the uploaded picture before the results. For now a plain scene that knows
// whom to ask for the interstitial.
class ImagePreviewViewController : public kit::ViewController {
public:
    const char* typeName() const override { return "ImagePreviewViewController"; }

    // Not owned: the main screen that opened this one.
    std::weak_ptr<InterstitialOnViewControllerProtocol> delegateForInterstitialOnWebViewControllerProtocol;
    // Not owned: the history screen that opened this one, if it did.
    std::weak_ptr<UpdateSearchHistory> delegateForUpdateSearchHistory;
};

}

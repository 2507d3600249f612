#pragma once

#include "kit/ui/ViewController.h"
#include "screens/main/InterstitialOnViewControllerProtocol.h"

#include <memory>

namespace vexo {

// The results pager, one page per engine. For now a plain scene that knows whom to ask for
// the interstitial.
class ResultsViewController : public kit::ViewController {
public:
    const char* typeName() const override { return "ResultsViewController"; }

    // Not owned: the main screen that opened this one.
    std::weak_ptr<InterstitialOnViewControllerProtocol> delegateForInterstitialOnWebViewControllerProtocol;
};

}

#pragma once

#include "kit/ui/ViewController.h"
#include "screens/history/UpdateSearchHistory.h"
#include "screens/main/InterstitialOnViewControllerProtocol.h"
#include "screens/results/DismissResultsViewControllerProtocol.h"

#include <memory>

namespace vexo {

// The results pager, one page per engine. For now a plain scene that knows whom to ask for
// the interstitial.
class ResultsViewController : public kit::ViewController {
public:
    const char* typeName() const override { return "ResultsViewController"; }

    // Not owned: the main screen that opened this one.
    std::weak_ptr<InterstitialOnViewControllerProtocol> delegateForInterstitialOnWebViewControllerProtocol;
    // The pager itself once its view has loaded; handed to every page.
    std::weak_ptr<DismissResultsViewControllerProtocol> delegateToDismissResultViewControllerProtocol;
    // Not owned: the history screen to reload when this screen goes away.
    std::weak_ptr<UpdateSearchHistory> delegateSearchHistory;
};

}

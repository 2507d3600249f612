#pragma once

#include "kit/ui/ViewController.h"
#include "screens/main/InterstitialOnViewControllerProtocol.h"
#include "screens/results/DismissResultsViewControllerProtocol.h"

#include <memory>
#include <string>

namespace vexo {

class ResultWebView;

// One engine's results for the uploaded picture: a web view that loads the backend's search
// redirect the first time the page is shown, with a toolbar under it.
class ResultViewController : public kit::ViewController {
public:
    // Makes a page with its view already loaded (the view's tag is `tag`); the delegates are set
    // after the view has loaded. The pager owns its pages; both delegates are held weakly.
    static std::shared_ptr<ResultViewController> create(std::string engine, std::string imageUrl, int tag,
        std::weak_ptr<InterstitialOnViewControllerProtocol> delegateForInterstitial,
        std::weak_ptr<DismissResultsViewControllerProtocol> delegateToDismissResults);

    const char* typeName() const override { return "ResultViewController"; }
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

    std::string engine;
    std::string imageUrl;
    std::shared_ptr<ResultWebView> resultWebPageViewContainer;
    bool isFirstLoad { true };
    std::weak_ptr<InterstitialOnViewControllerProtocol> delegateForInterstitial;
    std::weak_ptr<DismissResultsViewControllerProtocol> delegateToDismissResults;
};

}

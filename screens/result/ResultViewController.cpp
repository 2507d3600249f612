#include "screens/result/ResultViewController.h"

#include "screens/result/ResultWebView.h"

namespace vexo {

// A page with a plain view and its tag; the web view and toolbar come later.
std::shared_ptr<ResultViewController> ResultViewController::create(std::string engine, std::string imageUrl, int tag,
    std::weak_ptr<InterstitialOnViewControllerProtocol> delegateForInterstitial,
    std::weak_ptr<DismissResultsViewControllerProtocol> delegateToDismissResults)
{
    auto page = std::make_shared<ResultViewController>();
    page->engine = std::move(engine);
    page->imageUrl = std::move(imageUrl);
    page->view()->setTag(tag);
    page->delegateForInterstitial = std::move(delegateForInterstitial);
    page->delegateToDismissResults = std::move(delegateToDismissResults);
    return page;
}

void ResultViewController::viewDidLoad()
{
    kit::ViewController::viewDidLoad();
}

void ResultViewController::viewDidAppear(bool animated)
{
    kit::ViewController::viewDidAppear(animated);
}

}

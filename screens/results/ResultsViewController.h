#pragma once

#include "kit/ui/PageViewController.h"
#include "kit/ui/ViewController.h"
#include "screens/history/UpdateSearchHistory.h"
#include "screens/main/InterstitialOnViewControllerProtocol.h"
#include "screens/results/DismissResultsViewControllerProtocol.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kit {
class SegmentedControl;
}

namespace vexo {

// The results pager: one result page per engine in a horizontal pager, with the engine
// segments above it. When its view loads it may ask for a store review, shows the engine
// chosen to come first, counts the search and saves the picture to the history. It is its
// pages' dismiss target and tells the history screen to reload when it goes away.
class ResultsViewController : public kit::ViewController
    , public kit::PageViewControllerDelegate
    , public kit::PageViewControllerDataSource
    , public DismissResultsViewControllerProtocol {
public:
    ResultsViewController();
    const char* typeName() const override { return "ResultsViewController"; }

    // Outlet "segmentsForEngineSelection"; action "segmentChanged:".
    bool connectOutlet(std::string_view name, const std::shared_ptr<kit::Object>& object) override;
    Action actionForSelector(std::string_view selector) override;

    // Not owned: the main screen that opened this one.
    std::weak_ptr<InterstitialOnViewControllerProtocol> delegateForInterstitialOnWebViewControllerProtocol;
    // The pager itself once its view has loaded; handed to every page.
    std::weak_ptr<DismissResultsViewControllerProtocol> delegateToDismissResultViewControllerProtocol;
    // Not owned: the history screen to reload when this screen goes away.
    std::weak_ptr<UpdateSearchHistory> delegateSearchHistory;
    const std::shared_ptr<kit::PageViewController> pageViewController;
    const std::vector<std::string> engines;
    std::shared_ptr<kit::SegmentedControl> segmentsForEngineSelection;

    // The result pages, one per engine, built the first time they are asked for (none when
    // the record has no image address) and kept for the screen's life.
    const std::vector<std::shared_ptr<kit::ViewController>>& resultViewControllers();
    std::vector<std::shared_ptr<kit::ViewController>> makeResultViewControllers();

    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;

    void segmentChanged(const std::shared_ptr<kit::Object>& sender);
    // A medium haptic tap, then the page at `index` (0 or more), when there is one.
    void showResultPage(int index);

    std::shared_ptr<kit::ViewController> pageViewControllerViewControllerAfterViewController(kit::PageViewController& pageViewController, kit::ViewController& viewController) override;
    std::shared_ptr<kit::ViewController> pageViewControllerViewControllerBeforeViewController(kit::PageViewController& pageViewController, kit::ViewController& viewController) override;
    void pageViewControllerDidFinishAnimating(kit::PageViewController& pageViewController, bool finished, const std::vector<std::shared_ptr<kit::ViewController>>& previousViewControllers, bool transitionCompleted) override;

    void dismissResultsViewController() override;

private:
    std::optional<size_t> indexOfPage(const kit::ViewController& page);

    std::optional<std::vector<std::shared_ptr<kit::ViewController>>> m_resultViewControllers;
};

}

/*
 * Runs the results screen: one result page per engine in a horizontal pager, with engine segments
 * above it. viewDidLoad makes this object the pager's delegate, data source and the pages' dismiss
 * target, lays the pager out below the segments, and may schedule a store review. It then shows
 * the stored default engine, counts the search and may save the picture to the history. Pages are
 * built once, on first use, from the shared image record. A page's tag is its index plus one,
 * which keeps the segments and swipes in step.
 */
#include "screens/results/ResultsViewController.h"

#include "kit/foundation/DispatchQueue.h"
#include "kit/foundation/UserDefaults.h"
#include "kit/ui/Application.h"
#include "kit/ui/ImpactFeedbackGenerator.h"
#include "kit/ui/Scene.h"
#include "kit/ui/SegmentedControl.h"
#include "kit/ui/StoreReviewController.h"
#include "screens/result/ResultViewController.h"
#include "services/Image.h"
#include "services/SceneLookup.h"
#include "services/SearchEngines.h"
#include "services/SearchHistory.h"
#include "services/UserPreference.h"

namespace vexo {

namespace {

// The counter is read before this load increments it. So with a stored count of 4, the request
// comes on the fifth results screen shown.
constexpr int searchesBeforeReview = 4;

// Keeps searchEngines' order: a page's position in this list is the segment index that shows it.
std::vector<std::string> engineNames()
{
    return { searchEngines.begin(), searchEngines.end() };
}

}

// The engine list is fixed for the screen's life, so the page count never changes after the pages
// are built.
ResultsViewController::ResultsViewController()
    : pageViewController(std::make_shared<kit::PageViewController>(kit::PageViewController::TransitionStyle::Scroll, kit::PageViewController::NavigationOrientation::Horizontal))
    , engines(engineNames())
{
}

bool ResultsViewController::connectOutlet(std::string_view name, const std::shared_ptr<kit::Object>& object)
{
    if (name == "segmentsForEngineSelection")
        return kit::assignOutlet(segmentsForEngineSelection, object);
    return kit::ViewController::connectOutlet(name, object);
}

kit::Object::Action ResultsViewController::actionForSelector(std::string_view selector)
{
    if (selector != "segmentChanged:")
        return kit::ViewController::actionForSelector(selector);
    // Captures the screen weakly, so the control's action keeps nothing alive and does nothing
    // once the screen is gone.
    return [weakSelf = weakAs<ResultsViewController>()](const std::shared_ptr<kit::Object>& sender) {
        if (auto self = weakSelf.lock())
            self->segmentChanged(sender);
    };
}

void ResultsViewController::viewDidLoad()
{
    kit::ViewController::viewDidLoad();

    auto self = sharedAs<ResultsViewController>();
    // This must be set before the pages are built, since each page copies it. Pages built before
    // viewDidLoad would hold an empty pointer and could never dismiss the screen.
    delegateToDismissResultViewControllerProtocol = self;
    pageViewController->setDelegate(self);
    pageViewController->setDataSource(self);

    // The segments keep the storyboard's distance below the safe area's top: under a status
    // bar where the window has one, near the top of a desktop window, which has none.
    if (segmentsForEngineSelection)
        segmentsForEngineSelection->addLayoutRule(kit::View::Anchor::Top, view(), kit::View::Anchor::SafeAreaTop, segmentsForEngineSelection->frame().minY());

    // The pager is a child, so its pages hear of this screen's appearance.
    addChildViewController(pageViewController);
    auto pagerView = pageViewController->view();
    view()->addSubview(pagerView);
    pagerView->setAutoresizingMask(kit::AutoresizingMask::None);
    // The pager's top sits one point below the segments, and the pager fills the rest of the view
    // to its bottom and sides.
    pagerView->addLayoutRule(kit::View::Anchor::Top, segmentsForEngineSelection, kit::View::Anchor::Bottom, 1.0);
    pagerView->addLayoutRule(kit::View::Anchor::Bottom, view(), kit::View::Anchor::Bottom);
    pagerView->addLayoutRule(kit::View::Anchor::Leading, view(), kit::View::Anchor::Leading);
    pagerView->addLayoutRule(kit::View::Anchor::Trailing, view(), kit::View::Anchor::Trailing);
    pageViewController->didMoveToParentViewController(this);

    auto& defaults = kit::UserDefaults::standard();
    // The flag is written only after a request has been made. Until then, every load at or above
    // the threshold schedules another attempt.
    if (defaults.integerForKey("number_of_searches") >= searchesBeforeReview && !defaults.boolForKey("asked_for_review")) {
        // Runs after this load: only a request made in a window scene counts as asked.
        kit::DispatchQueue::main().async([] {
            auto scene = std::dynamic_pointer_cast<kit::WindowScene>(foregroundActiveScene(kit::Application::shared().connectedScenes()));
            // With no foreground active window scene, nothing is saved, so a later load tries
            // again.
            if (!scene)
                return;
            kit::StoreReviewController::requestReviewInScene(*scene);
            UserPreference::save("asked_for_review", true);
        });
    }

    // A stored index is used only when a segment exists for it. For example, 5 with four segments
    // gives 0, and so does any index when the segments are missing.
    const int segmentCount = segmentsForEngineSelection ? segmentsForEngineSelection->numberOfSegments() : 0;
    const auto stored = UserPreference::defaultEngineIndex();
    showResultPage(stored && static_cast<int>(*stored) < segmentCount ? static_cast<int>(*stored) : 0);

    // Counted after the review check above, so that check saw the count from before this search.
    UserPreference::incrementCounter("number_of_searches");

    auto& record = Image::shared();
    // The picture is saved only when history is on and the record still holds the original image.
    if (defaults.boolForKey("is_history_enabled")) {
        if (auto picture = record.ImageOriginal())
            saveToSearchHistory(picture, record.savedFileName());
    }
}

void ResultsViewController::viewWillDisappear(bool animated)
{
    kit::ViewController::viewWillDisappear(animated);
    // Lets the history screen reload, so it shows the entry saved when this screen loaded.
    if (auto history = delegateSearchHistory.lock())
        history->updateSearchHistory();
}

const std::vector<std::shared_ptr<kit::ViewController>>& ResultsViewController::resultViewControllers()
{
    // An empty result is cached too: with no image address when first asked, the screen keeps no
    // pages for its life.
    if (!m_resultViewControllers)
        m_resultViewControllers = makeResultViewControllers();
    return *m_resultViewControllers;
}

std::vector<std::shared_ptr<kit::ViewController>> ResultsViewController::makeResultViewControllers()
{
    const auto imageUrl = Image::shared().imageUrl();
    if (!imageUrl)
        return {};
    std::vector<std::shared_ptr<kit::ViewController>> pages;
    for (size_t i = 0; i < engines.size(); ++i) {
        // Tags start at 1: pageViewControllerDidFinishAnimating subtracts one to get the segment
        // index back.
        pages.push_back(ResultViewController::create(engines[i], *imageUrl, static_cast<int>(i) + 1,
            delegateForInterstitialOnWebViewControllerProtocol, delegateToDismissResultViewControllerProtocol));
    }
    return pages;
}

void ResultsViewController::segmentChanged(const std::shared_ptr<kit::Object>& sender)
{
    auto segments = std::dynamic_pointer_cast<kit::SegmentedControl>(sender);
    if (!segments)
        return;
    showResultPage(segments->selectedSegmentIndex());
}

void ResultsViewController::showResultPage(int index)
{
    // The tap comes before the range check, so it also plays when no page is shown.
    kit::ImpactFeedbackGenerator(kit::ImpactFeedbackStyle::Medium).impactOccurred();
    const auto& pages = resultViewControllers();
    // A negative index, one past the last page, or an empty page list leaves the current page as
    // it is.
    if (index < 0 || static_cast<size_t>(index) >= pages.size())
        return;
    // Always forward, also towards a page before the current one.
    pageViewController->setViewControllers({ pages[static_cast<size_t>(index)] }, kit::PageViewController::NavigationDirection::Forward, true,
        [weakSelf = weakAs<ResultsViewController>(), index](bool) {
            // The segment is set in the completion, after the page has moved in, and only if the
            // screen still exists.
            if (auto self = weakSelf.lock(); self && self->segmentsForEngineSelection)
                self->segmentsForEngineSelection->setSelectedSegmentIndex(index);
        });
}

std::optional<size_t> ResultsViewController::indexOfPage(const kit::ViewController& page)
{
    const auto& pages = resultViewControllers();
    for (size_t i = 0; i < pages.size(); ++i) {
        // Pages are matched by address, so only the objects built in makeResultViewControllers are
        // found.
        if (pages[i].get() == &page)
            return i;
    }
    return std::nullopt;
}

std::shared_ptr<kit::ViewController> ResultsViewController::pageViewControllerViewControllerAfterViewController(kit::PageViewController&, kit::ViewController& viewController)
{
    const auto position = indexOfPage(viewController);
    if (!position)
        return nullptr;
    const auto& pages = resultViewControllers();
    // Paging wraps: with four pages, the page after index 3 is index 0. The list cannot be empty
    // here, since a position was found in it.
    return pages[(*position + 1) % pages.size()];
}

std::shared_ptr<kit::ViewController> ResultsViewController::pageViewControllerViewControllerBeforeViewController(kit::PageViewController&, kit::ViewController& viewController)
{
    const auto position = indexOfPage(viewController);
    if (!position)
        return nullptr;
    const auto& pages = resultViewControllers();
    // The page before index 0 is the last one, so swiping back from the first engine shows the
    // last.
    return pages[*position == 0 ? pages.size() - 1 : *position - 1];
}

void ResultsViewController::pageViewControllerDidFinishAnimating(kit::PageViewController&, bool, const std::vector<std::shared_ptr<kit::ViewController>>&, bool transitionCompleted)
{
    // A swipe that snaps back leaves the segments unchanged.
    if (!transitionCompleted)
        return;
    const auto current = pageViewController->viewControllers();
    if (current.empty() || !segmentsForEngineSelection)
        return;
    segmentsForEngineSelection->setSelectedSegmentIndex(current.front()->view()->tag() - 1);
    // Fires the segments' value-changed actions, as a tap on the segment would.
    segmentsForEngineSelection->sendActionsForControlEvents(kit::ControlEvents::ValueChanged);
}

void ResultsViewController::dismissResultsViewController()
{
    dismissViewControllerAnimated(true);
}

}

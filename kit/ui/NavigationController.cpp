/*
 * Keeps a stack of child controllers and shows only the top one's view, under a NavigationBar that
 * is made on first use. Each stack edit changes m_stack first. Once the view is loaded, the edit
 * also adopts or releases children and calls showTop, which swaps the views (with appearance
 * callbacks when on screen) and points the bar at the new top's navigation item. Before loading,
 * edits touch only the stack: loadView adopts the children, and viewWillAppear or
 * viewDidLayoutSubviews installs the top view. Layout sizes the bar to cover the safe-area top
 * plus its own height and gives the content the rest.
 */
#include "kit/ui/NavigationController.h"

#include "kit/ui/NavigationBar.h"

namespace kit {

NavigationController::NavigationController() = default;

NavigationController::NavigationController(std::shared_ptr<ViewController> rootViewController)
{
    // A null root leaves the stack empty.
    if (rootViewController)
        m_stack.push_back(std::move(rootViewController));
}

std::shared_ptr<NavigationBar> NavigationController::navigationBar()
{
    // Made on first request, so the bar can be configured before loadView runs.
    if (!m_navigationBar)
        m_navigationBar = std::make_shared<NavigationBar>();
    return m_navigationBar;
}

void NavigationController::loadView()
{
    auto container = View::make({ 0, 0, 390, 844 });
    container->setBackgroundColor(Color::systemBackground());
    auto bar = navigationBar();
    // The mask keeps the bar pinned to the top and stretched across as the container resizes.
    bar->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleBottomMargin);
    bar->setHidden(m_navigationBarHidden);
    container->addSubview(bar);
    setView(container);
    for (auto& controller : m_stack) {
        // Controllers that are already this controller's children are not adopted again.
        if (controller->parentViewController().get() != this)
            addChildViewController(controller);
    }
    // Only the bar's item is set here; the top view is inserted later by installTopView, after
    // this view has loaded.
    if (auto top = topViewController())
        bar->setItem(&top->navigationItem());
}

void NavigationController::viewWillAppear(bool animated)
{
    ViewController::viewWillAppear(animated);
    installTopView();
}

void NavigationController::installTopView()
{
    // The top controller's view loads when the stack first shows, after this controller's own
    // view has loaded.
    auto top = topViewController();
    if (!top || !isViewLoaded())
        return;
    auto container = view();
    // Calling view() loads the top view if it is not loaded yet; when that view is already in the
    // container, repeated layout passes leave it alone.
    if (top->isViewLoaded() && top->view()->superview() == container)
        return;
    // Index 0 puts the content under the bar.
    container->insertSubview(top->view(), 0);
    navigationBar()->setItem(&top->navigationItem());
    container->setNeedsLayout();
}

void NavigationController::viewDidLayoutSubviews()
{
    if (!isViewLoaded())
        return;
    installTopView();
    auto container = view();
    const double top = container->safeAreaInsets().top;
    // For example, a safe-area top of 47 gives a bar frame 91 high and content starting at y 91.
    // With the bar hidden, barBottom is 0 and the content fills the whole view.
    const double barBottom = m_navigationBarHidden ? 0 : top + NavigationBar::height;
    navigationBar()->setFrame({ 0, 0, container->bounds().width(), top + NavigationBar::height });
    if (auto controller = topViewController()) {
        auto content = controller->view();
        content->setFrame({ 0, barBottom, container->bounds().width(), container->bounds().height() - barBottom });
        content->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    }
}

void NavigationController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated)
{
    // Captured before the stack changes, so showTop can tell whether the top is new.
    auto previous = topViewController();
    for (auto& controller : m_stack) {
        // Only controllers missing from the new list are released; the ones kept stay children.
        if (std::find(controllers.begin(), controllers.end(), controller) == controllers.end())
            controller->removeFromParentViewController();
    }
    m_stack = std::move(controllers);
    if (!isViewLoaded())
        return;
    for (auto& controller : m_stack)
        addChildViewController(controller);
    showTop(previous, animated);
}

void NavigationController::pushViewController(const std::shared_ptr<ViewController>& controller, bool animated)
{
    if (!controller)
        return;
    auto previous = topViewController();
    m_stack.push_back(controller);
    if (!isViewLoaded())
        return;
    addChildViewController(controller);
    showTop(previous, animated);
}

std::shared_ptr<ViewController> NavigationController::popViewControllerAnimated(bool animated)
{
    // The root is never popped; with one or zero controllers, null is returned.
    if (m_stack.size() <= 1)
        return nullptr;
    auto popped = m_stack.back();
    m_stack.pop_back();
    if (isViewLoaded()) {
        // The swap runs while the popped controller is still a child, and it is released
        // afterwards.
        showTop(popped, animated);
        popped->removeFromParentViewController();
    }
    return popped;
}

void NavigationController::popToRootViewControllerAnimated(bool animated)
{
    if (m_stack.size() <= 1)
        return;
    auto previous = topViewController();
    // Copied before the resize so the removed controllers can be released after the swap.
    std::vector<std::shared_ptr<ViewController>> removed(m_stack.begin() + 1, m_stack.end());
    m_stack.resize(1);
    if (isViewLoaded()) {
        showTop(previous, animated);
        for (auto& controller : removed)
            controller->removeFromParentViewController();
    }
}

void NavigationController::showTop(const std::shared_ptr<ViewController>& previous, bool animated)
{
    auto top = topViewController();
    // An unchanged top (for example, setViewControllers that keeps the same last controller)
    // leaves the views as they are.
    if (top == previous)
        return;
    // Appearance callbacks are sent only when this controller has appeared; off screen, the views
    // are simply swapped.
    const bool onScreen = isAppeared();
    if (previous && previous->isViewLoaded()) {
        if (onScreen)
            previous->beginAppearanceTransition(false, animated);
        previous->view()->removeFromSuperview();
        if (onScreen)
            previous->endAppearanceTransition();
    }
    if (top) {
        if (onScreen)
            top->beginAppearanceTransition(true, animated);
        view()->insertSubview(top->view(), 0);
        navigationBar()->setItem(&top->navigationItem());
        view()->setNeedsLayout();
        // Forces viewDidLayoutSubviews now, so the new top has its frame before its appearance
        // transition ends.
        view()->layoutIfNeeded();
        if (onScreen)
            top->endAppearanceTransition();
    }
}

std::shared_ptr<ViewController> NavigationController::topViewController() const
{
    return m_stack.empty() ? nullptr : m_stack.back();
}

std::shared_ptr<ViewController> NavigationController::visibleViewController() const
{
    // A presented controller takes precedence over the top of the stack.
    if (auto presented = presentedViewController())
        return presented;
    return topViewController();
}

void NavigationController::setNavigationBarHidden(bool hidden, bool)
{
    // Stored even before the bar exists, so loadView and layout pick it up.
    m_navigationBarHidden = hidden;
    if (m_navigationBar)
        m_navigationBar->setHidden(hidden);
    if (isViewLoaded())
        view()->setNeedsLayout();
}

void NavigationController::navigationItemDidChange(ViewController& controller)
{
    // A change from any controller other than the top is ignored.
    if (topViewController().get() == &controller && m_navigationBar)
        m_navigationBar->setItem(&controller.navigationItem());
}

std::vector<std::shared_ptr<ViewController>> NavigationController::childrenForAppearance() const
{
    // Only the top controller receives forwarded appearance callbacks.
    if (auto top = topViewController())
        return { top };
    return {};
}

}

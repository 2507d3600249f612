/*
 * Manages a screen's view and its life: the view is built lazily on first use, appearance
 * callbacks run in will/did pairs that also reach the controllers returned by
 * childrenForAppearance, and modal presentations are linked through m_presented on the presenter
 * and a weak m_presenting on the presented controller. Presenting always works from the root of
 * the parent chain, sizes the new view, adds it to the window and fades it in. Dismissal gathers
 * the whole chain presented over the target, fades out the target, then unlinks the chain from the
 * top down. Presentations asked for during a dismissal wait in m_pendingPresentations and run once
 * it finishes.
 */
#include "kit/ui/ViewController.h"

#include "kit/foundation/DispatchQueue.h"
#include "kit/ui/NavigationController.h"
#include "kit/ui/PopoverPresentationController.h"
#include "kit/ui/Storyboard.h"
#include "kit/ui/Window.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace kit {

namespace {

// Fade length in seconds when animated; unanimated fades run with a duration of 0.
constexpr double presentationDuration = 0.3;

void logRefusedPresentation(const ViewController& controller, const ViewController& presenter, const std::string& reason)
{
    std::fprintf(stderr, "view controller: not presenting %s on %s %s\n", controller.typeName(), presenter.typeName(), reason.c_str());
}

}

ViewController::ViewController() = default;

// The layout callbacks only hold weak pointers, but clearing them drops the closures from a view
// that may outlive its controller.
ViewController::~ViewController()
{
    if (m_view)
        m_view->setLayoutCallbacks({}, {});
}

std::shared_ptr<View> ViewController::view()
{
    // m_loading stops re-entry: if loadView calls view() again, it gets m_view as it stands,
    // possibly null, instead of recursing.
    if (!m_view && !m_loading) {
        m_loading = true;
        loadView();
        if (!m_view)
            m_view = View::make({ 0, 0, 390, 844 });
        // The closures hold a weak pointer because the controller owns the view, and a strong one
        // would make a cycle.
        std::weak_ptr<ViewController> weakSelf = weakAs<ViewController>();
        m_view->setLayoutCallbacks(
            [weakSelf] {
                if (auto self = weakSelf.lock())
                    self->viewWillLayoutSubviews();
            },
            [weakSelf] {
                if (auto self = weakSelf.lock())
                    self->viewDidLayoutSubviews();
            });
        // Cleared before viewDidLoad, so viewDidLoad can call view() and gets the loaded view.
        m_loading = false;
        viewDidLoad();
    }
    return m_view;
}

// A view set here before the first view() call makes view() skip loading, so no layout callbacks
// are installed and viewDidLoad never runs.
void ViewController::setView(std::shared_ptr<View> view)
{
    m_view = std::move(view);
}

// Loads only when there is both a storyboard and a non-empty identifier; otherwise m_view stays
// null and view() makes the default view.
void ViewController::loadView()
{
    if (m_storyboard && !m_storyboardIdentifier.empty())
        m_storyboard->loadViewForController(*this, m_storyboardIdentifier);
}

void ViewController::viewDidLoad() { }
void ViewController::viewWillAppear(bool) { }
void ViewController::viewDidAppear(bool) { }
void ViewController::viewWillDisappear(bool) { }
void ViewController::viewDidDisappear(bool) { }
void ViewController::viewWillLayoutSubviews() { }
void ViewController::viewDidLayoutSubviews() { }

// Repeats are ignored: two begin(true) calls give one viewWillAppear. Reversing midway, Appearing
// to Disappearing, is allowed.
void ViewController::beginAppearanceTransition(bool appearing, bool animated)
{
    if (appearing && (m_appearance == Appearance::Appeared || m_appearance == Appearance::Appearing))
        return;
    if (!appearing && (m_appearance == Appearance::Disappeared || m_appearance == Appearance::Disappearing))
        return;
    m_appearance = appearing ? Appearance::Appearing : Appearance::Disappearing;
    m_appearanceAnimated = animated;
    if (appearing)
        viewWillAppear(animated);
    else
        viewWillDisappear(animated);
    for (auto& child : childrenForAppearance())
        child->beginAppearanceTransition(appearing, animated);
}

// The animated flag comes from the matching begin call; without a pending begin, neither this
// controller nor its children hear anything.
void ViewController::endAppearanceTransition()
{
    if (m_appearance == Appearance::Appearing) {
        m_appearance = Appearance::Appeared;
        viewDidAppear(m_appearanceAnimated);
    } else if (m_appearance == Appearance::Disappearing) {
        m_appearance = Appearance::Disappeared;
        viewDidDisappear(m_appearanceAnimated);
    } else {
        return;
    }
    for (auto& child : childrenForAppearance())
        child->endAppearanceTransition();
}

// Presentation state lives on the topmost controller of a parent chain, so callers resolve it here
// first.
std::shared_ptr<ViewController> ViewController::rootAncestor()
{
    auto root = sharedAs<ViewController>();
    while (auto parent = root->parentViewController())
        root = parent;
    return root;
}

Window* ViewController::viewWindow() const
{
    return m_view ? m_view->window() : nullptr;
}

std::shared_ptr<ViewController> ViewController::presentedViewController() const
{
    // A child answers for the hierarchy it sits in.
    const ViewController* root = this;
    while (auto parent = root->parentViewController())
        root = parent.get();
    return root->m_presented;
}

// A child without its own link reports its parent's presenter, so every controller inside a
// presented container names the same presenter.
std::shared_ptr<ViewController> ViewController::presentingViewController() const
{
    if (auto presenting = m_presenting.lock())
        return presenting;
    if (auto parent = parentViewController())
        return parent->presentingViewController();
    return nullptr;
}

// Also true while any ancestor is being dismissed.
bool ViewController::isBeingDismissed() const
{
    if (m_beingDismissed)
        return true;
    auto parent = parentViewController();
    return parent && parent->isBeingDismissed();
}

// Only a full-screen presentation sends the presenter its own disappear and appear callbacks.
bool ViewController::coversPresenter() const
{
    return m_modalPresentationStyle == ModalPresentationStyle::FullScreen;
}

// Created on first request and only for the Popover style; other styles get null.
std::shared_ptr<PopoverPresentationController> ViewController::popoverPresentationController()
{
    if (m_modalPresentationStyle != ModalPresentationStyle::Popover)
        return nullptr;
    if (!m_popoverPresentationController)
        m_popoverPresentationController = std::make_shared<PopoverPresentationController>();
    return m_popoverPresentationController;
}

// The popover frame is used only when the controller was actually shown as a popover; otherwise
// the view fills the window.
Rect ViewController::presentationFrame(const Window& window) const
{
    if (m_shownAsPopover && m_popoverPresentationController)
        return m_popoverPresentationController->popoverFrame(window, m_preferredContentSize);
    return window.bounds();
}

// When animated and appearing, alpha starts at 0 so the view fades from 0 to 1; disappearing fades
// to 0. done runs whether or not the animation finished.
void ViewController::animatePresentation(View& view, bool appearing, bool animated, std::function<void()> done)
{
    if (appearing)
        view.setAlpha(animated ? 0 : 1);
    View::animate(animated ? presentationDuration : 0, 0, AnimationOptions::CurveEaseInOut,
        [&view, appearing] { view.setAlpha(appearing ? 1 : 0); },
        [done = std::move(done)](bool) { done(); });
}

// Returns true when the controller is presented or queued, false when refused.
bool ViewController::presentViewController(const std::shared_ptr<ViewController>& controller, bool animated, std::function<void()> completion)
{
    if (!controller)
        return false;
    // A child inside a container presents on the container's behalf, through the root.
    auto presenter = rootAncestor();
    Window* window = presenter->viewWindow();
    if (!window) {
        logRefusedPresentation(*controller, *presenter, "whose view is not in a window");
        return false;
    }
    if (presenter->m_beingDismissed) {
        logRefusedPresentation(*controller, *presenter, "which is being dismissed");
        return false;
    }
    // Queued here, then replayed at the end of dismissPresented's finish step.
    if (presenter->m_presented && presenter->m_presented->m_beingDismissed) {
        // What the presenter shows is on its way out: present once it has gone.
        presenter->m_pendingPresentations.push_back({ controller, animated, std::move(completion) });
        return true;
    }
    if (presenter->m_presented) {
        logRefusedPresentation(*controller, *presenter, std::string("which already presents ") + presenter->m_presented->typeName());
        return false;
    }
    if (controller->m_presenting.lock()) {
        logRefusedPresentation(*controller, *presenter, "while it is already presented");
        return false;
    }

    // The links are set before view() loads the view, so viewDidLoad already sees the presenter.
    presenter->m_presented = controller;
    controller->m_presenting = presenter;
    controller->m_beingPresented = true;

    auto popover = controller->popoverPresentationController();
    // A popover-style controller that the popover does not show as a popover in this window is
    // laid out like any other presentation.
    controller->m_shownAsPopover = popover && popover->showsAsPopover(*window);
    auto view = controller->view();
    view->setFrame(controller->presentationFrame(*window));
    if (controller->m_shownAsPopover) {
        // A box over the presenter: a tap outside it dismisses it.
        view->setAutoresizingMask(AutoresizingMask::None);
        view->setCornerRadius(PopoverPresentationController::cornerRadius);
        view->setClipsToBounds(true);
        view->setBorder(1, Color::separator());
        popover->installDimmingView(*window, [weakPresenter = std::weak_ptr<ViewController>(presenter)] {
            if (auto presenter = weakPresenter.lock())
                presenter->dismissViewControllerAnimated(true);
        });
    } else {
        view->setAutoresizingMask(controller->presentationAutoresizingMask());
    }
    const bool covers = controller->coversPresenter();
    // The presenter's disappearance begins before the presented controller's appearance, and both
    // end together in the completion.
    if (covers)
        presenter->beginAppearanceTransition(false, animated);
    controller->beginAppearanceTransition(true, animated);
    window->addSubview(view);
    // The view is in the window and laid out before the fade starts.
    window->layoutIfNeeded();
    // Weak captures: if the controller is gone before the fade ends, nothing further runs, the
    // caller's completion included.
    controller->animatePresentation(*view, true, animated, [weakController = std::weak_ptr<ViewController>(controller), weakPresenter = std::weak_ptr<ViewController>(presenter), covers, completion = std::move(completion)] {
        auto controller = weakController.lock();
        if (!controller)
            return;
        controller->m_beingPresented = false;
        controller->endAppearanceTransition();
        if (covers) {
            if (auto presenter = weakPresenter.lock())
                presenter->endAppearanceTransition();
        }
        if (completion)
            completion();
    });
    return true;
}

// Dismisses what this hierarchy presents if it presents anything, else dismisses this controller
// from its presenter. The completion is posted to the main queue, never run inline, when there is
// nothing to dismiss.
void ViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion)
{
    auto root = rootAncestor();
    if (root->m_presented) {
        root->dismissPresented(animated, std::move(completion));
        return;
    }
    if (auto presenting = presentingViewController()) {
        presenting->rootAncestor()->dismissPresented(animated, std::move(completion));
        return;
    }
    if (completion)
        DispatchQueue::main().async(std::move(completion));
}

void ViewController::dismissPresented(bool animated, std::function<void()> completion)
{
    auto target = m_presented;
    // A second dismissal of the same target only posts its completion.
    if (!target || target->m_beingDismissed) {
        if (completion)
            DispatchQueue::main().async(std::move(completion));
        return;
    }
    auto presenter = sharedAs<ViewController>();
    // Everything presented over the target goes with it, without callbacks of its own beyond
    // disappearing.
    std::vector<std::shared_ptr<ViewController>> stack;
    // Example: A presents B, B presents C; dismissing from A gives the stack [B, C].
    for (auto controller = target; controller; controller = controller->m_presented)
        stack.push_back(controller);
    const bool covers = target->coversPresenter();
    for (auto& controller : stack) {
        controller->m_beingDismissed = true;
        controller->beginAppearanceTransition(false, animated);
    }
    if (covers)
        beginAppearanceTransition(true, animated);
    // Controllers above the target vanish at once, so only the target visibly fades.
    for (size_t i = 1; i < stack.size(); ++i) {
        if (stack[i]->isViewLoaded())
            stack[i]->view()->removeFromSuperview();
    }
    // The presenter is captured strongly and stays alive until finish runs.
    auto finish = [presenter, stack, covers, completion = std::move(completion)] {
        // Runs from the top down: C ends its transition and is unlinked before B.
        for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
            auto& controller = *it;
            if (controller->isViewLoaded())
                controller->view()->removeFromSuperview();
            if (controller->m_popoverPresentationController)
                controller->m_popoverPresentationController->removeDimmingView();
            controller->m_shownAsPopover = false;
            controller->m_presented = nullptr;
            controller->m_presenting.reset();
            // Still being dismissed in viewDidDisappear, so screens can tell a dismissal
            // from being covered.
            controller->endAppearanceTransition();
            controller->m_beingDismissed = false;
        }
        // Cleared only if it still names the target.
        if (presenter->m_presented == stack.front())
            presenter->m_presented = nullptr;
        if (covers)
            presenter->endAppearanceTransition();
        if (completion)
            completion();
        // The queue is taken out first, so a presentation that queues again goes to a fresh list.
        for (auto& pending : std::exchange(presenter->m_pendingPresentations, {}))
            presenter->presentViewController(pending.controller, pending.animated, std::move(pending.completion));
    };
    // Without a loaded view in a window there is nothing to fade, so finish is just posted.
    if (target->isViewLoaded() && target->view()->window())
        target->animatePresentation(*target->view(), false, animated, std::move(finish));
    else
        DispatchQueue::main().async(std::move(finish));
}

// Escape dismisses a presented popover-style controller. The key counts as handled even during a
// dismissal already under way.
bool ViewController::handleKey(Key key)
{
    if (key != Key::Escape || m_modalPresentationStyle != ModalPresentationStyle::Popover)
        return false;
    auto presenter = m_presenting.lock();
    if (!presenter)
        return false;
    if (!m_beingDismissed)
        presenter->dismissViewControllerAnimated(true);
    return true;
}

// Finds the nearest NavigationController among the ancestors; the controller itself is never
// returned.
std::shared_ptr<NavigationController> ViewController::navigationController() const
{
    for (auto parent = parentViewController(); parent; parent = parent->parentViewController()) {
        if (auto navigation = std::dynamic_pointer_cast<NavigationController>(parent))
            return navigation;
    }
    return nullptr;
}

void ViewController::addChildViewController(const std::shared_ptr<ViewController>& child)
{
    // Adding an existing child again, or null, does nothing; a child of another parent is detached
    // from it first.
    if (!child || child->parentViewController().get() == this)
        return;
    child->removeFromParentViewController();
    // Only willMoveToParentViewController is called here, not didMoveToParentViewController.
    child->willMoveToParentViewController(this);
    m_children.push_back(child);
    child->m_parent = weakAs<ViewController>();
}

void ViewController::removeFromParentViewController()
{
    auto parent = parentViewController();
    if (!parent)
        return;
    // Holding a strong reference keeps this controller alive if its parent's list held the last
    // one.
    auto keep = sharedAs<ViewController>();
    auto& siblings = parent->m_children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), keep), siblings.end());
    m_parent.reset();
    didMoveToParentViewController(nullptr);
}

void ViewController::willMoveToParentViewController(ViewController*) { }
void ViewController::didMoveToParentViewController(ViewController*) { }

void ViewController::setStoryboard(const std::shared_ptr<Storyboard>& storyboard, std::string identifier)
{
    m_storyboard = storyboard;
    m_storyboardIdentifier = std::move(identifier);
}

bool ViewController::shouldPerformSegue(std::string_view, const std::shared_ptr<Object>&)
{
    return true;
}

void ViewController::prepareForSegue(StoryboardSegue&, const std::shared_ptr<Object>&) { }

void ViewController::performSegue(std::string_view identifier, const std::shared_ptr<Object>& sender)
{
    // Without a storyboard the call does nothing.
    if (!m_storyboard)
        return;
    m_storyboard->performSegue(*this, identifier, sender);
}

void ViewController::setTitle(std::string title)
{
    // The title lives on the navigation item; the nearest navigation controller is told so it can
    // show the change.
    m_navigationItem.title = std::move(title);
    if (auto navigation = navigationController())
        navigation->navigationItemDidChange(*this);
}

}

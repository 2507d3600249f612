/*
 * Holds the root view controller's view as its bottom subview and, once visible, drives that
 * controller's appearance callbacks. It routes input: touches go to the hit view and to the
 * enabled gesture recognizers collected up its superview chain, scrolls climb from the hit view,
 * and keys go to the focused text field and the front-most presented controller. Layout requests
 * are coalesced into one queued pass. The first responder is held weakly and re-checked on every
 * read.
 */
#include "kit/ui/Window.h"

#include "kit/foundation/DispatchQueue.h"
#include "kit/ui/GestureRecognizer.h"
#include "kit/ui/TextField.h"
#include "kit/ui/ViewController.h"

#include <algorithm>

namespace kit {

Window::Window(Rect frame)
    : View(frame)
{
    setBackgroundColor(Color::systemBackground());
}

Window::~Window() = default;

void Window::setRootViewController(std::shared_ptr<ViewController> controller)
{
    if (controller == m_rootViewController)
        return;
    // The old root is moved out before teardown, so re-entrant calls already see the new one.
    auto old = std::move(m_rootViewController);
    m_rootViewController = controller;
    if (old) {
        // Controllers presented over the old root leave the window with it.
        for (auto presented = old->presentedViewController(); presented; presented = presented->presentedViewController()) {
            if (presented->isViewLoaded())
                presented->view()->removeFromSuperview();
        }
        // The old view is detached only if it is still a direct subview of this window.
        if (old->isViewLoaded() && old->view()->superview().get() == this) {
            if (m_visible)
                old->beginAppearanceTransition(false, false);
            old->view()->removeFromSuperview();
            if (m_visible)
                old->endAppearanceTransition();
        }
    }
    // Before the window is visible, the controller is only stored; makeKeyAndVisible installs it
    // later.
    if (controller && m_visible) {
        auto view = controller->view();
        view->setFrame(bounds());
        view->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
        controller->beginAppearanceTransition(true, false);
        // Index 0 keeps the root view under every other subview.
        insertSubview(view, 0);
        layoutIfNeeded();
        // Appearing ends on a later turn, after the layout pass. The weak capture does not keep a
        // controller that was replaced in the meantime.
        DispatchQueue::main().async([weak = std::weak_ptr<ViewController>(controller)] {
            if (auto controller = weak.lock())
                controller->endAppearanceTransition();
        });
    }
}

void Window::makeKeyAndVisible()
{
    if (m_visible)
        return;
    m_visible = true;
    // Emptying the field first means the equality check fails and the old root is null, so only
    // the install path runs.
    auto root = std::move(m_rootViewController);
    setRootViewController(root);
    notifyChange(ViewChange::Appearance);
}

void Window::setWindowScene(const std::shared_ptr<WindowScene>& scene)
{
    m_windowScene = scene;
}

void Window::setWindowSafeAreaInsets(EdgeInsets insets)
{
    m_safeAreaInsets = insets;
    // Every view in the tree is marked, since safe-area insets can affect layout at any depth.
    std::function<void(View&)> mark = [&](View& view) {
        view.setNeedsLayout();
        for (auto& subview : view.subviews())
            mark(*subview);
    };
    mark(*this);
}

std::shared_ptr<ViewController> Window::topViewController() const
{
    auto top = m_rootViewController;
    while (top && top->presentedViewController())
        top = top->presentedViewController();
    return top;
}

namespace {

// The views kept in front under `view` that could take a touch, in drawing order; what sits
// inside one of them is its own.
void collectViewsKeptInFront(View& view, std::vector<std::shared_ptr<View>>& found)
{
    for (const auto& subview : view.subviews()) {
        // Subtrees of hidden, non-interactive or near-transparent (alpha below 0.01) views are
        // skipped entirely.
        if (subview->isHidden() || !subview->isUserInteractionEnabled() || subview->alpha() < 0.01)
            continue;
        if (subview->keepsInFront())
            found.push_back(subview);
        else
            collectViewsKeptInFront(*subview, found);
    }
}

}

std::shared_ptr<View> Window::hitTest(Point point)
{
    std::vector<std::shared_ptr<View>> front;
    if (!isHidden() && isUserInteractionEnabled())
        collectViewsKeptInFront(*this, front);
    // Front views are tried last-drawn first; if none hits, the normal hit test runs.
    for (auto it = front.rbegin(); it != front.rend(); ++it) {
        if (auto hit = (*it)->hitTest((*it)->convertPointFromView(point, this)))
            return hit;
    }
    return View::hitTest(point);
}

void Window::scheduleLayout()
{
    if (m_layoutScheduled)
        return;
    // The flag is cleared before the layout pass runs, so changes made during layout can schedule
    // another pass.
    m_layoutScheduled = true;
    DispatchQueue::main().async([weak = std::weak_ptr<View>(std::static_pointer_cast<View>(shared_from_this()))] {
        auto view = weak.lock();
        if (!view)
            return;
        auto* window = static_cast<Window*>(view.get());
        window->m_layoutScheduled = false;
        window->layoutIfNeeded();
    });
}

void Window::viewDidChange(View& view, ViewChange change)
{
    if (m_observer)
        m_observer->viewDidChange(view, change);
}

void Window::viewWasRemoved(View& view)
{
    // The touch is not ended here; the flag only stops further touch calls to the removed view.
    if (m_touch.active && m_touch.view && (m_touch.view.get() == &view || m_touch.view->isDescendantOf(view)))
        m_touch.cancelled = true;
}

void Window::sendTouch(TouchPhase phase, Point point)
{
    switch (phase) {
    case TouchPhase::Began: {
        // A touch that begins while another is active cancels the old one first.
        if (m_touch.active)
            sendTouch(TouchPhase::Cancelled, point);
        layoutIfNeeded();
        auto hit = hitTest(point);
        if (!hit)
            return;
        m_touch = {};
        m_touch.active = true;
        m_touch.view = hit;
        // Recognizers are gathered from the hit view outward, so the innermost come first.
        for (auto view = hit; view; view = view->superview()) {
            for (auto& recognizer : view->gestureRecognizers()) {
                if (recognizer->isEnabled())
                    m_touch.recognizers.push_back(recognizer);
            }
        }
        for (auto& recognizer : m_touch.recognizers) {
            recognizer->reset();
            recognizer->touchesBegan(point);
        }
        hit->touchesBegan(point);
        break;
    }
    case TouchPhase::Moved: {
        if (!m_touch.active)
            return;
        bool claimed = false;
        for (auto& recognizer : m_touch.recognizers) {
            recognizer->touchesMoved(point);
            const auto state = recognizer->state();
            if (state == GestureRecognizer::State::Began || state == GestureRecognizer::State::Changed)
                claimed = claimed || recognizer->cancelsTouchesInView();
        }
        if (claimed && !m_touch.cancelled) {
            m_touch.cancelled = true;
            m_touch.view->touchesCancelled();
        } else if (!m_touch.cancelled) {
            m_touch.view->touchesMoved(point);
        }
        break;
    }
    case TouchPhase::Ended: {
        if (!m_touch.active)
            return;
        // The touch is cleared before any callbacks, so a callback that starts a new touch finds
        // none active.
        auto touch = std::move(m_touch);
        m_touch = {};
        bool recognized = false;
        for (auto& recognizer : touch.recognizers) {
            const auto before = recognizer->state();
            recognizer->touchesEnded(point);
            // The innermost recognizer that recognises wins; the others fail.
            if (recognizer->state() == GestureRecognizer::State::Ended && before != GestureRecognizer::State::Ended) {
                recognized = recognized || recognizer->cancelsTouchesInView();
                for (auto& other : touch.recognizers) {
                    if (other != recognizer && other->state() == GestureRecognizer::State::Possible)
                        other->reset();
                }
                break;
            }
        }
        // A view whose touch was already cancelled gets nothing more.
        if (touch.cancelled)
            return;
        if (recognized)
            touch.view->touchesCancelled();
        else
            touch.view->touchesEnded(point);
        break;
    }
    case TouchPhase::Cancelled: {
        if (!m_touch.active)
            return;
        auto touch = std::move(m_touch);
        m_touch = {};
        for (auto& recognizer : touch.recognizers)
            recognizer->touchesCancelled();
        if (!touch.cancelled)
            touch.view->touchesCancelled();
        break;
    }
    }
}

// A tap sends no Moved phase between beginning and end.
void Window::sendTap(Point point)
{
    sendTouch(TouchPhase::Began, point);
    sendTouch(TouchPhase::Ended, point);
}

bool Window::sendScroll(Point point, Size delta)
{
    layoutIfNeeded();
    for (auto view = hitTest(point); view; view = view->superview()) {
        // The innermost scrollable view under the point that accepts the delta takes it.
        if (view->scrollBy(delta, point))
            return true;
    }
    return false;
}

bool Window::sendKey(Key key)
{
    layoutIfNeeded();
    auto responder = std::dynamic_pointer_cast<TextField>(firstResponder());
    // Return fires the focused field's primary action before any controller sees it. Escape
    // reaches the controller first and only then resigns the field.
    if (key == Key::Return && responder) {
        responder->sendActionsForControlEvents(ControlEvents::PrimaryActionTriggered);
        return true;
    }
    if (auto top = topViewController(); top && top->handleKey(key))
        return true;
    if (key == Key::Escape && responder) {
        responder->resignFirstResponder();
        return true;
    }
    return false;
}

std::shared_ptr<View> Window::firstResponder() const
{
    // A field that has left the window since is no longer its responder.
    auto responder = std::dynamic_pointer_cast<TextField>(m_firstResponder.lock());
    // A stored field that has resigned or moved to another window counts as no responder.
    if (!responder || !responder->isFirstResponder() || responder->window() != this)
        return nullptr;
    return responder;
}

void Window::firstResponderDidChange(View& view, bool isFirstResponder)
{
    auto previous = firstResponder();
    if (!isFirstResponder) {
        // A resignation clears the slot only when it comes from the stored responder.
        if (previous.get() == &view)
            m_firstResponder.reset();
        return;
    }
    if (previous.get() == &view)
        return;
    // The slot is updated before the old field resigns, so the callback from that resignation
    // cannot clear the new responder.
    m_firstResponder = std::static_pointer_cast<View>(view.shared_from_this());
    // One field takes typing at a time.
    if (auto field = std::dynamic_pointer_cast<TextField>(previous); field && field->isFirstResponder())
        field->resignFirstResponder();
}

}

/*
 * Shows one page controller at a time and moves between pages in three ways: by code
 * (setViewControllers), by a pan gesture, or by wheel and touchpad scrolling. Code moves and
 * settling swipes are both recorded as a Move in m_move. finishMove detaches the page that left,
 * ends both pages' appearance transitions and reports the outcome. A swipe runs
 * beginInteractiveTransition, then updateInteractiveTransition (which fetches a neighbour from the
 * data source and places both pages by the translation), then endInteractiveTransition or cancel,
 * then settleInteractive. Scrolling uses the same path, with a timer marking its end. Each new
 * transition first finishes any running Move at once, so at most one Move is in flight.
 */
#include "kit/ui/PageViewController.h"

#include "kit/foundation/DispatchQueue.h"
#include "kit/foundation/Timer.h"
#include "kit/ui/GestureRecognizer.h"

#include <algorithm>
#include <cmath>

namespace kit {

namespace {

// Duration of a code move; a settling swipe takes half of it.
constexpr double moveDuration = 0.3;
// A flick at least this fast (points per second) completes a swipe however short it is.
constexpr double flickVelocity = 500;
// Scrolling that pauses this long counts as let go (wheels and touchpads report no end).
constexpr double scrollSettleDelay = 0.15;

}

// The page controller's view: clips the pages, lays them out and hands it horizontal
// scrolling.
class PageViewController::ContentView final : public View {
public:
    explicit ContentView(std::weak_ptr<PageViewController> owner)
        : m_owner(std::move(owner))
    {
        // Clipping hides the neighbour page while it sits off to the side.
        setClipsToBounds(true);
    }
    const char* typeName() const override { return "PageViewControllerContentView"; }

    void layoutSubviews() override
    {
        View::layoutSubviews();
        // Layout defers page frames to the owner.
        if (auto owner = m_owner.lock())
            owner->layoutPages();
    }
    bool scrollBy(Size delta) override
    {
        auto owner = m_owner.lock();
        // Returns false when the owner is gone or declines the delta, so the caller knows the
        // scroll was not used.
        return owner && owner->handleScroll(delta);
    }

private:
    std::weak_ptr<PageViewController> m_owner;
};

// One animated move between two pages. Its completion runs exactly once, on a later turn:
// when the move ends, or with finished false when the move is dropped unfinished.
struct PageViewController::Move {
    std::shared_ptr<ViewController> from;
    std::shared_ptr<ViewController> to;
    // A settling swipe: the delegate hears of it.
    bool interactive { false };
    // Whether `to` became the current page; an abandoned swipe keeps `from`.
    bool completed { true };
    // Set by finishMove so that it runs at most once, for example when the animation's callback
    // arrives after finishMoveNow.
    bool done { false };
    std::function<void(bool)> completion;

    void complete(bool finished)
    {
        if (!completion)
            return;
        // The completion is moved out, so it can run only once, and it always runs on a later
        // main-queue turn, even when complete is called synchronously.
        DispatchQueue::main().async([completion = std::exchange(completion, nullptr), finished] {
            completion(finished);
        });
    }
    // A Move destroyed before completing reports finished false.
    ~Move() { complete(false); }
};

PageViewController::PageViewController(TransitionStyle style, NavigationOrientation orientation)
    : m_transitionStyle(style)
    , m_navigationOrientation(orientation)
{
}

PageViewController::~PageViewController()
{
    if (m_scrollSettleTimer)
        m_scrollSettleTimer->invalidate();
}

std::vector<std::shared_ptr<ViewController>> PageViewController::viewControllers() const
{
    if (m_current)
        return { m_current };
    return {};
}

std::vector<std::shared_ptr<ViewController>> PageViewController::childrenForAppearance() const
{
    return viewControllers();
}

bool PageViewController::isTransitioning() const
{
    // True also while a Move animates, so layoutPages leaves the frames to the animation.
    return m_interactive || m_move;
}

bool PageViewController::isOnScreen() const
{
    return isAppeared() && isViewLoaded();
}

void PageViewController::loadView()
{
    auto content = std::make_shared<ContentView>(weakAs<PageViewController>());
    content->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    m_pan = std::make_shared<PanGestureRecognizer>([weak = weakAs<PageViewController>()](GestureRecognizer& recognizer) {
        if (auto self = weak.lock())
            self->handlePan(static_cast<PanGestureRecognizer&>(recognizer));
    });
    content->addGestureRecognizer(m_pan);
    setView(content);
    if (m_current)
        attach(m_current);
}

void PageViewController::layoutPages()
{
    if (isTransitioning() || !m_current || !m_current->isViewLoaded())
        return;
    place(*m_current, 0);
}

void PageViewController::place(ViewController& page, double offset)
{
    // The offset runs along the paging axis: positive moves the page right or down.
    const Rect area = view()->bounds();
    if (m_navigationOrientation == NavigationOrientation::Horizontal)
        page.view()->setFrame({ area.x() + offset, area.y(), area.width(), area.height() });
    else
        page.view()->setFrame({ area.x(), area.y() + offset, area.width(), area.height() });
}

void PageViewController::attach(const std::shared_ptr<ViewController>& page)
{
    if (!page)
        return;
    // Only a page that is newly adopted here gets didMoveToParentViewController.
    const bool wasChild = page->parentViewController().get() == this;
    if (!wasChild)
        addChildViewController(page);
    auto pageView = page->view();
    pageView->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    // A page is set at rest only when it is newly added, so a page in the middle of a move keeps
    // its frame.
    if (pageView->superview() != view()) {
        view()->addSubview(pageView);
        place(*page, 0);
    }
    if (!wasChild)
        page->didMoveToParentViewController(this);
}

void PageViewController::detach(const std::shared_ptr<ViewController>& page)
{
    if (!page || page->parentViewController().get() != this)
        return;
    page->willMoveToParentViewController(nullptr);
    if (page->isViewLoaded())
        page->view()->removeFromSuperview();
    page->removeFromParentViewController();
}

void PageViewController::setViewControllers(std::vector<std::shared_ptr<ViewController>> viewControllers, NavigationDirection direction, bool animated, std::function<void(bool)> completion)
{
    // A swipe under way gives way to the page set in code.
    if (m_interactive)
        settleInteractive(false);
    finishMoveNow();

    auto move = std::make_shared<Move>();
    move->completion = std::move(completion);
    auto page = viewControllers.empty() ? nullptr : viewControllers.front();
    // m_current changes even when the view is not loaded; loadView attaches it later.
    auto previous = std::exchange(m_current, page);
    // With no view or the same page, nothing moves, but the completion still runs with true on a
    // later turn.
    if (!isViewLoaded() || page == previous) {
        move->complete(true);
        return;
    }

    const bool onScreen = isOnScreen();
    attach(page);
    // This is the instant path, used when there is no animation, the view is off screen, there is
    // no previous page, or the list is empty (then page is null and the previous page is only
    // detached).
    if (!animated || !onScreen || !previous || !page) {
        if (previous) {
            if (onScreen)
                previous->beginAppearanceTransition(false, false);
            detach(previous);
            if (onScreen)
                previous->endAppearanceTransition();
        }
        if (page) {
            if (onScreen)
                page->beginAppearanceTransition(true, false);
            place(*page, 0);
            if (onScreen)
                page->endAppearanceTransition();
        }
        move->complete(true);
        return;
    }

    // Both transitions begin before the animation; finishMove ends them.
    previous->beginAppearanceTransition(false, true);
    page->beginAppearanceTransition(true, true);
    const double extent = m_navigationOrientation == NavigationOrientation::Horizontal ? view()->bounds().width() : view()->bounds().height();
    const double sign = direction == NavigationDirection::Forward ? 1 : -1;
    // For example, moving Forward with width 390, the new page starts at x 390 and animates to 0
    // while the previous page goes to -390; in Reverse, the new page starts at -390.
    View::performWithoutAnimation([&] { place(*page, sign * extent); });
    move->from = previous;
    move->to = page;
    m_move = move;
    View::animate(moveDuration, [&] {
        place(*page, 0);
        place(*previous, -sign * extent);
    }, [weak = weakAs<PageViewController>(), move](bool finished) {
        if (auto self = weak.lock())
            self->finishMove(move, finished);
    });
}

void PageViewController::finishMove(const std::shared_ptr<Move>& move, bool finished)
{
    if (move->done)
        return;
    move->done = true;
    if (m_move == move)
        m_move = nullptr;
    // The page that left goes out of the tree; the one that stays sits at rest.
    auto leaving = move->completed ? move->from : move->to;
    auto staying = move->completed ? move->to : move->from;
    // A page that became current again is kept.
    if (leaving && leaving != m_current)
        detach(leaving);
    // The page snaps to rest unless a new swipe has already begun.
    if (staying == m_current && m_current && m_current->isViewLoaded() && !m_interactive)
        View::performWithoutAnimation([&] { place(*m_current, 0); });
    if (leaving)
        leaving->endAppearanceTransition();
    if (staying)
        staying->endAppearanceTransition();
    move->complete(finished);
    // Only swipes reach the delegate, with the page that was showing and whether the swipe
    // completed.
    if (move->interactive) {
        if (auto delegate = m_delegate.lock())
            delegate->pageViewControllerDidFinishAnimating(*this, finished, { move->from }, move->completed);
    }
}

void PageViewController::finishMoveNow()
{
    auto move = m_move;
    if (!move)
        return;
    // A move cut short by code: the code's own page follows, so a swipe's delegate call is
    // dropped rather than made in the middle of it.
    move->interactive = false;
    finishMove(move, false);
    // Cancelling after finishMove means the animation's own callback finds `done` set and returns.
    for (const auto& page : { move->from, move->to }) {
        if (page && page->isViewLoaded())
            page->view()->removeAllAnimations();
    }
}

bool PageViewController::prepareNeighbour(NavigationDirection direction)
{
    auto dataSource = m_dataSource.lock();
    if (!dataSource || !m_current)
        return false;
    auto page = direction == NavigationDirection::Forward
        ? dataSource->pageViewControllerViewControllerAfterViewController(*this, *m_current)
        : dataSource->pageViewControllerViewControllerBeforeViewController(*this, *m_current);
    // With no page that way, or the same page, there is no neighbour and the swipe stays pinned at
    // 0.
    if (!page || page == m_current)
        return false;
    m_neighbour = page;
    m_neighbourDirection = direction;
    attach(page);
    // Transitions start as soon as a neighbour appears: the neighbour begins appearing and the
    // current page begins disappearing; dropNeighbour reverses both.
    if (isOnScreen()) {
        page->beginAppearanceTransition(true, true);
        m_current->beginAppearanceTransition(false, true);
    }
    return true;
}

void PageViewController::dropNeighbour()
{
    auto page = std::exchange(m_neighbour, nullptr);
    if (!page)
        return;
    if (isOnScreen()) {
        // The transitions already begun are reversed and then ended, so each begin gets a matching
        // end.
        page->beginAppearanceTransition(false, true);
        m_current->beginAppearanceTransition(true, true);
    }
    detach(page);
    if (isOnScreen()) {
        page->endAppearanceTransition();
        m_current->endAppearanceTransition();
    }
}

void PageViewController::beginInteractiveTransition()
{
    // Does nothing when a swipe is already running, when there is no page, or when there is no
    // view.
    if (m_interactive || !m_current || !isViewLoaded())
        return;
    finishMoveNow();
    m_interactive = true;
    m_translation = 0;
}

void PageViewController::updateInteractiveTransition(double translation)
{
    if (!m_interactive)
        return;
    const double extent = m_navigationOrientation == NavigationOrientation::Horizontal ? view()->bounds().width() : view()->bounds().height();
    // Clamped to one page's extent either way.
    translation = std::clamp(translation, -extent, extent);
    // A negative translation (dragging left or up) reveals the next page. For example, -120 with
    // width 390 means Forward, and the neighbour sits at -120 + 390 = 270.
    const auto direction = translation < 0 ? NavigationDirection::Forward : NavigationDirection::Reverse;
    // Turning back to 0 or across to the other side drops the neighbour, so the other side's page
    // can be fetched.
    if (m_neighbour && (translation == 0 || direction != m_neighbourDirection))
        dropNeighbour();
    if (!m_neighbour && translation != 0 && !prepareNeighbour(direction))
        translation = 0;
    m_translation = translation;
    View::performWithoutAnimation([&] {
        place(*m_current, translation);
        if (m_neighbour)
            place(*m_neighbour, translation + (m_neighbourDirection == NavigationDirection::Forward ? extent : -extent));
    });
}

void PageViewController::endInteractiveTransition(double translation, double velocity)
{
    if (!m_interactive)
        return;
    updateInteractiveTransition(translation);
    const double extent = m_navigationOrientation == NavigationOrientation::Horizontal ? view()->bounds().width() : view()->bounds().height();
    // Pulled the way of the neighbour: past half way, or flicked that way.
    const double pull = m_neighbourDirection == NavigationDirection::Forward ? -m_translation : m_translation;
    const double flick = m_neighbourDirection == NavigationDirection::Forward ? -velocity : velocity;
    // With width 390 going Forward: translation -150 with velocity -600 gives pull 150 and flick
    // 600 > 500, so the swipe completes. Translation -250 with velocity 0 gives pull 250 > 195, so
    // it completes. Translation -250 with velocity +700 gives flick -700, so it is abandoned,
    // because a flick back overrides distance.
    const bool complete = m_neighbour && pull > 0 && flick > -flickVelocity && (pull > extent / 2 || flick > flickVelocity);
    settleInteractive(complete);
}

void PageViewController::cancelInteractiveTransition()
{
    if (m_interactive)
        settleInteractive(false);
}

void PageViewController::settleInteractive(bool complete)
{
    // Clears the scroll state too, so a pan or code change also ends a scroll.
    m_interactive = false;
    m_scrolling = false;
    if (m_scrollSettleTimer) {
        m_scrollSettleTimer->invalidate();
        m_scrollSettleTimer = nullptr;
    }
    auto neighbour = std::exchange(m_neighbour, nullptr);
    auto current = m_current;
    if (!current)
        return;
    if (!neighbour) {
        // Nothing moved in: the page springs back, and no transition took place.
        if (isOnScreen())
            View::animate(moveDuration / 2, [&] { place(*current, 0); });
        else
            place(*current, 0);
        return;
    }

    const double extent = m_navigationOrientation == NavigationOrientation::Horizontal ? view()->bounds().width() : view()->bounds().height();
    const double sign = m_neighbourDirection == NavigationDirection::Forward ? 1 : -1;
    auto move = std::make_shared<Move>();
    move->from = current;
    move->to = neighbour;
    move->interactive = true;
    move->completed = complete;
    if (complete) {
        // m_current switches before the animation, so calls made during it already see the new
        // page.
        m_current = neighbour;
    } else if (isOnScreen()) {
        // The swipe is abandoned: the neighbour goes away again and the page stays.
        neighbour->beginAppearanceTransition(false, true);
        current->beginAppearanceTransition(true, true);
    }
    m_move = move;
    // Off screen, the Move finishes at once with true.
    if (!isOnScreen()) {
        finishMove(move, true);
        return;
    }
    View::animate(moveDuration / 2, [&] {
        if (complete) {
            place(*neighbour, 0);
            place(*current, -sign * extent);
        } else {
            place(*current, 0);
            place(*neighbour, sign * extent);
        }
    }, [weak = weakAs<PageViewController>(), move](bool finished) {
        if (auto self = weak.lock())
            self->finishMove(move, finished);
    });
}

void PageViewController::handlePan(PanGestureRecognizer& recognizer)
{
    const bool horizontal = m_navigationOrientation == NavigationOrientation::Horizontal;
    const Point translation = recognizer.translationInView(view().get());
    const double along = horizontal ? translation.x : translation.y;
    const double across = horizontal ? translation.y : translation.x;
    switch (recognizer.state()) {
    case GestureRecognizer::State::Began:
        // A drag mostly across the paging direction belongs to the page (scrolling it).
        m_panIgnored = m_scrolling || std::abs(across) > std::abs(along);
        if (m_panIgnored)
            return;
        beginInteractiveTransition();
        updateInteractiveTransition(along);
        break;
    case GestureRecognizer::State::Changed:
        if (!m_panIgnored)
            updateInteractiveTransition(along);
        break;
    case GestureRecognizer::State::Ended: {
        if (m_panIgnored)
            return;
        const Point velocity = recognizer.velocity();
        endInteractiveTransition(along, horizontal ? velocity.x : velocity.y);
        break;
    }
    // Other states (cancelled, failed) abandon the swipe.
    default:
        if (!m_panIgnored)
            cancelInteractiveTransition();
        break;
    }
}

bool PageViewController::handleScroll(Size delta)
{
    const bool horizontal = m_navigationOrientation == NavigationOrientation::Horizontal;
    const double along = horizontal ? delta.width : delta.height;
    const double across = horizontal ? delta.height : delta.width;
    // The first event must run mostly along the paging axis; once scrolling has started, any delta
    // continues it.
    if (!m_scrolling && (std::abs(along) <= std::abs(across) || !m_current))
        return false;
    // A finger drag already moves the pages.
    if (m_interactive && !m_scrolling)
        return true;
    if (!m_scrolling) {
        beginInteractiveTransition();
        // beginInteractiveTransition can refuse (no page or no view), and the delta is then
        // declined.
        if (!m_interactive)
            return false;
        m_scrolling = true;
        m_scrollTranslation = 0;
    }
    // Scrolling towards the right shows what lies to the right: the next page.
    m_scrollTranslation -= along;
    updateInteractiveTransition(m_scrollTranslation);
    // Resynced with the clamped, pinned value. For example, a scroll right of 30 with a next page
    // gives -30, which means Forward. With no page that way, the value stays 0 instead of piling
    // up, so scrolling back responds at once.
    m_scrollTranslation = m_translation;
    if (m_scrollSettleTimer)
        m_scrollSettleTimer->invalidate();
    // Each event restarts the timer; after 0.15 s with no events, the scroll settles.
    m_scrollSettleTimer = Timer::scheduled(scrollSettleDelay, false, [weak = weakAs<PageViewController>()](Timer&) {
        if (auto self = weak.lock())
            self->settleScroll();
    });
    return true;
}

void PageViewController::settleScroll()
{
    m_scrollSettleTimer = nullptr;
    if (!m_scrolling)
        return;
    m_scrolling = false;
    // With velocity 0, only a pull past half the extent completes the move.
    endInteractiveTransition(m_scrollTranslation, 0);
}

}

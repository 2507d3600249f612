#pragma once

#include "kit/ui/ViewController.h"

#include <functional>
#include <memory>
#include <vector>

namespace kit {

class PageViewController;
class PanGestureRecognizer;
class Timer;

class PageViewControllerDataSource {
public:
    virtual ~PageViewControllerDataSource() = default;
    // The page before / after `viewController`, or null when there is none.
    virtual std::shared_ptr<ViewController> pageViewControllerViewControllerBeforeViewController(PageViewController& pageViewController, ViewController& viewController) = 0;
    virtual std::shared_ptr<ViewController> pageViewControllerViewControllerAfterViewController(PageViewController& pageViewController, ViewController& viewController) = 0;
};

class PageViewControllerDelegate {
public:
    virtual ~PageViewControllerDelegate() = default;
    // After a transition the user started (a swipe) has settled: `completed` tells whether the
    // new page stays or the swipe was abandoned. Pages set in code never call this.
    virtual void pageViewControllerDidFinishAnimating(PageViewController&, bool /* finished */, const std::vector<std::shared_ptr<ViewController>>& /* previousViewControllers */, bool /* transitionCompleted */) { }
};

// Shows one page (a child view controller) at a time and moves between pages: in code with
// setViewControllers, or by the user's swipe, for which it asks its data source for the
// neighbouring page. Pages on screen get the appearance calls; a page that leaves the screen
// leaves the view tree and the children but stays alive as long as its owner (usually the
// data source) holds it, with whatever its view holds (a web view keeps its page).
//
// Swipes: a horizontal drag on the view (a finger, a mouse drag in the window) or horizontal
// scrolling (a touchpad's two-finger swipe, a tilted wheel) moves the pages with it; letting go
// past half the width, or with a quick flick, completes the move, anything less springs back.
class PageViewController : public ViewController {
public:
    enum class TransitionStyle { PageCurl, Scroll };
    enum class NavigationOrientation { Horizontal, Vertical };
    enum class NavigationDirection { Forward, Reverse };

    explicit PageViewController(TransitionStyle style = TransitionStyle::Scroll, NavigationOrientation orientation = NavigationOrientation::Horizontal);
    ~PageViewController() override;
    const char* typeName() const override { return "PageViewController"; }

    TransitionStyle transitionStyle() const { return m_transitionStyle; }
    NavigationOrientation navigationOrientation() const { return m_navigationOrientation; }

    // Both held weakly.
    void setDataSource(std::weak_ptr<PageViewControllerDataSource> dataSource) { m_dataSource = std::move(dataSource); }
    void setDelegate(std::weak_ptr<PageViewControllerDelegate> delegate) { m_delegate = std::move(delegate); }
    std::shared_ptr<PageViewControllerDataSource> dataSource() const { return m_dataSource.lock(); }
    std::shared_ptr<PageViewControllerDelegate> delegate() const { return m_delegate.lock(); }

    // The page on screen (one, or none before the first is set).
    std::vector<std::shared_ptr<ViewController>> viewControllers() const;
    // Shows the first of `viewControllers` (an empty list removes the page). Animated, the new
    // page slides in from the side the direction gives. The completion always runs exactly
    // once, on a later turn of the main queue, with finished false when the move was cut
    // short (by another setViewControllers or by the page controller going away). A swipe in
    // progress is abandoned first. The delegate hears nothing of it.
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> viewControllers, NavigationDirection direction, bool animated, std::function<void(bool finished)> completion = {});

    // True while a swipe or an animated move is under way.
    bool isTransitioning() const;

    void loadView() override;

    // The swipe's input, also used by the view's pan recognizer and scroll handling:
    // `translation` is how far the content has been pulled (negative: towards the next page).
    void beginInteractiveTransition();
    void updateInteractiveTransition(double translation);
    void endInteractiveTransition(double translation, double velocity);
    void cancelInteractiveTransition();

protected:
    std::vector<std::shared_ptr<ViewController>> childrenForAppearance() const override;

private:
    class ContentView;
    struct Move;

    bool isOnScreen() const;
    void place(ViewController& page, double offset);
    void handlePan(PanGestureRecognizer& recognizer);
    bool handleScroll(Size delta);
    void settleScroll();
    // Makes `page` a child with its view in the tree, or takes it out.
    void attach(const std::shared_ptr<ViewController>& page);
    void detach(const std::shared_ptr<ViewController>& page);
    // Ends the animated move now (its completion reports not finished).
    void finishMoveNow();
    // The interactive neighbour for a pull in this direction, attached and appearing.
    bool prepareNeighbour(NavigationDirection direction);
    void dropNeighbour();
    void settleInteractive(bool complete);
    void finishMove(const std::shared_ptr<Move>& move, bool finished);
    void layoutPages();

    TransitionStyle m_transitionStyle { TransitionStyle::Scroll };
    NavigationOrientation m_navigationOrientation { NavigationOrientation::Horizontal };
    std::weak_ptr<PageViewControllerDataSource> m_dataSource;
    std::weak_ptr<PageViewControllerDelegate> m_delegate;
    std::shared_ptr<ViewController> m_current;

    // A move set in code or a swipe settling, animated.
    std::shared_ptr<Move> m_move;

    // The swipe in progress.
    bool m_interactive { false };
    bool m_panIgnored { false };
    std::shared_ptr<ViewController> m_neighbour;
    NavigationDirection m_neighbourDirection { NavigationDirection::Forward };
    double m_translation { 0 };
    std::shared_ptr<PanGestureRecognizer> m_pan;
    // Horizontal scrolling: the pull so far, and the timer that lets go once it stops.
    bool m_scrolling { false };
    double m_scrollTranslation { 0 };
    std::shared_ptr<Timer> m_scrollSettleTimer;
};

}

#pragma once

#include "kit/ui/Key.h"
#include "kit/ui/View.h"

#include <memory>

namespace kit {

class ViewController;
class WindowScene;

// The root of a view tree on screen. It holds the root view controller and the views of the
// controllers presented over it, runs layout passes, and is where touches enter: the same
// path serves the automation's taps and the real window's clicks.
class Window : public View {
public:
    explicit Window(Rect frame = { 0, 0, 390, 844 });
    ~Window() override;
    const char* typeName() const override { return "Window"; }
    AccessibilityRole accessibilityRole() const override { return AccessibilityRole::Window; }

    Window* window() const override { return const_cast<Window*>(this); }

    std::shared_ptr<ViewController> rootViewController() const { return m_rootViewController; }
    // Replaces the root without a transition; views of controllers presented over the old
    // root leave the window with it.
    void setRootViewController(std::shared_ptr<ViewController> controller);
    void makeKeyAndVisible();
    bool isVisible() const { return m_visible; }

    std::shared_ptr<WindowScene> windowScene() const { return m_windowScene.lock(); }
    void setWindowScene(const std::shared_ptr<WindowScene>& scene);

    // The window's unsafe edges (status bar, rounded corners, home indicator).
    EdgeInsets windowSafeAreaInsets() const { return m_safeAreaInsets; }
    void setWindowSafeAreaInsets(EdgeInsets insets);

    void setObserver(ViewTreeObserver* observer) { m_observer = observer; }
    ViewTreeObserver* observer() const { return m_observer; }

    // Touches, in window coordinates.
    enum class TouchPhase { Began, Moved, Ended, Cancelled };
    void sendTouch(TouchPhase phase, Point point);
    void sendTap(Point point);
    // Scroll-wheel input: offered to the views under the point, innermost first.
    bool sendScroll(Point point, Size delta);
    bool isTouchActive() const { return m_touch.active; }
    // A key press on the window's keyboard. Return goes to the first responder (a text field's
    // primary action), else to the front-most controller; Escape goes to the front-most
    // controller (an alert or popover backs out), else ends the first responder's editing.
    // True when something acted on it.
    bool sendKey(Key key);

    // The view that takes typing: at most one per window. Becoming first responder ends the
    // previous one's turn.
    std::shared_ptr<View> firstResponder() const;
    // Called by a view that became (or stopped being) first responder.
    void firstResponderDidChange(View& view, bool isFirstResponder);

    // Views kept in front take touches first (View::keepsInFront).
    std::shared_ptr<View> hitTest(Point point) override;

    // The controller whose view is on top: the last presented one, else the root.
    std::shared_ptr<ViewController> topViewController() const;

    // Used by views and controllers of this window.
    void scheduleLayout();
    void viewDidChange(View& view, ViewChange change);
    void viewWasRemoved(View& view);

private:
    struct Touch {
        bool active { false };
        std::shared_ptr<View> view;
        std::vector<std::shared_ptr<GestureRecognizer>> recognizers;
        bool cancelled { false };
    };

    std::shared_ptr<ViewController> m_rootViewController;
    std::weak_ptr<WindowScene> m_windowScene;
    EdgeInsets m_safeAreaInsets;
    ViewTreeObserver* m_observer { nullptr };
    bool m_visible { false };
    bool m_layoutScheduled { false };
    Touch m_touch;
    std::weak_ptr<View> m_firstResponder;
};

}

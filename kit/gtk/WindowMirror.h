#pragma once

#include "kit/gtk/GObjectHandle.h"
#include "kit/ui/View.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <unordered_set>

namespace kit {
class Window;
}

namespace kit::gtk {

// One kit window on screen: a GtkApplicationWindow whose content is the mirror of the kit
// window's view tree. It listens to the tree's changes and brings the mirror in line once
// per frame, follows running animations frame by frame, resizes the kit window with the
// real one, and turns pointer, scroll and key input into the kit's touches, routed by the
// kit's own hit-testing.
//
// Native widgets in the mirror (web views) take their own input first. Over a web view, drags
// that turn clearly horizontal and horizontal scrolling (a touchpad's two-finger swipe) are
// taken back for the kit when a kit view under them pans (a page controller); vertical
// movement, clicks and everything else stay with the native widget.
class WindowMirror final : public ViewTreeObserver {
public:
    WindowMirror(GtkApplication* application, const std::shared_ptr<Window>& window, const std::string& title);
    ~WindowMirror() override;
    WindowMirror(const WindowMirror&) = delete;
    WindowMirror& operator=(const WindowMirror&) = delete;

    GtkWindow* gtkWindow() const { return m_gtkWindow.get(); }
    GtkWidget* rootWidget() const { return m_root; }
    std::shared_ptr<Window> window() const { return m_window.lock(); }

    void present();
    // Brings the mirror in line with the kit tree now instead of on the next frame.
    void syncNow();

    void viewDidChange(View& view, ViewChange change) override;

private:
    void scheduleSync();
    void sync();
    void rootAllocated(int width, int height);
    static gboolean syncSoon(gpointer mirror);
    static gboolean tick(GtkWidget* widget, GdkFrameClock* clock, gpointer mirror);
    static void windowDestroyed(GtkWidget* widget, gpointer mirror);
    static void rootRealized(GtkWidget* widget, gpointer mirror);
    static void framePainted(GdkFrameClock* clock, gpointer mirror);
    static void dragBegan(GtkGestureDrag* gesture, double x, double y, gpointer mirror);
    static void dragUpdated(GtkGestureDrag* gesture, double dx, double dy, gpointer mirror);
    static void dragEnded(GtkGestureDrag* gesture, double dx, double dy, gpointer mirror);
    static void dragCancelled(GtkGesture* gesture, GdkEventSequence* sequence, gpointer mirror);
    static void pointerMoved(GtkEventControllerMotion* controller, double x, double y, gpointer mirror);
    static gboolean scrolled(GtkEventControllerScroll* controller, double dx, double dy, gpointer mirror);
    // Drags and scrolling over native widgets, seen before the widgets see them.
    static void nativeDragBegan(GtkGestureDrag* gesture, double x, double y, gpointer mirror);
    static void nativeDragUpdated(GtkGestureDrag* gesture, double dx, double dy, gpointer mirror);
    static void nativeDragEnded(GtkGestureDrag* gesture, double dx, double dy, gpointer mirror);
    static void nativeDragCancelled(GtkGesture* gesture, GdkEventSequence* sequence, gpointer mirror);
    static gboolean nativeScrolled(GtkEventControllerScroll* controller, double dx, double dy, gpointer mirror);
    static void nativeScrollBoundary(GtkEventControllerScroll* controller, gpointer mirror);
    // Whether the point of the root lies on a native widget that yields horizontal swipes to
    // the kit (and, for drags, has a kit view under it that pans).
    bool isOverPannableNativeWidget(double x, double y) const;
    bool isOverSwipeableNativeWidget(double x, double y) const;
    static gboolean keyPressed(GtkEventControllerKey* controller, guint keyval, guint keycode, GdkModifierType state, gpointer mirror);

    std::weak_ptr<Window> m_window;
    GObjectHandle<GtkWindow> m_gtkWindow;
    GtkWidget* m_root { nullptr };
    std::unordered_set<const View*> m_changed;
    guint m_syncSource { 0 };
    guint m_tickCallback { 0 };
    GObjectHandle<GdkFrameClock> m_reportClock;
    gulong m_reportHandler { 0 };
    double m_dragStartX { 0 };
    double m_dragStartY { 0 };
    double m_pointerX { 0 };
    double m_pointerY { 0 };

    // A drag that began over a native widget: undecided until it moves far enough, then
    // either the kit's (claimed, replayed as a touch) or left to the widget.
    enum class NativeDrag { None, Undecided, Kit, Native };
    NativeDrag m_nativeDrag { NativeDrag::None };
    double m_nativeDragStartX { 0 };
    double m_nativeDragStartY { 0 };
    // Scrolling over a native widget that the kit has taken, until it refuses or the
    // touchpad gesture ends.
    bool m_kitTakesNativeScrolls { false };
};

}

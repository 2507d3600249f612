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
};

}

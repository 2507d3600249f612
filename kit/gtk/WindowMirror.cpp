#include "kit/gtk/WindowMirror.h"

#include "kit/gtk/MirrorWidget.h"
#include "kit/gtk/NativeHost.h"
#include "kit/ui/AnimationGroup.h"
#include "kit/ui/FirstFrameReport.h"
#include "kit/ui/GestureRecognizer.h"
#include "kit/ui/Window.h"

#include <cmath>
#include <utility>

namespace kit::gtk {

namespace {

// Scroll-wheel notches are this many points; smooth scrolling reports points already.
constexpr double pointsPerWheelStep = 40;
// A drag over a native widget is decided once it has moved this far: the kit's when clearly
// horizontal (at most this much across per point along), the widget's otherwise. Scrolling
// starts a swipe by the same slope.
constexpr double nativeDragDecisionDistance = 8;
constexpr double nativeDragMaximumSlope = 0.5;

}

WindowMirror::WindowMirror(GtkApplication* application, const std::shared_ptr<Window>& window, const std::string& title)
    : m_window(window)
{
    // The application holds the window while it is open; this is the mirror's own reference.
    m_gtkWindow = GObjectHandle<GtkWindow>::retain(GTK_WINDOW(gtk_application_window_new(application)));
    auto* gtkWindow = m_gtkWindow.get();
    gtk_window_set_title(gtkWindow, title.c_str());
    const Rect frame = window->frame();
    gtk_window_set_default_size(gtkWindow, static_cast<int>(std::lround(frame.width())), static_cast<int>(std::lround(frame.height())));
    g_signal_connect(gtkWindow, "destroy", G_CALLBACK(windowDestroyed), this);

    m_root = MirrorWidget::create(window);
    gtk_widget_set_size_request(m_root, 240, 320);
    gtk_widget_set_focusable(m_root, TRUE);
    MirrorWidget::setAllocationHandler(m_root, [this](int width, int height) { rootAllocated(width, height); });
    gtk_window_set_child(gtkWindow, m_root);

    // Input is taken once, on the root, and routed by the kit's hit-testing. Native children
    // (text entries, web views) take their own events before they bubble up here.
    auto* drag = gtk_gesture_drag_new();
    g_signal_connect(drag, "drag-begin", G_CALLBACK(dragBegan), this);
    g_signal_connect(drag, "drag-update", G_CALLBACK(dragUpdated), this);
    g_signal_connect(drag, "drag-end", G_CALLBACK(dragEnded), this);
    g_signal_connect(drag, "cancel", G_CALLBACK(dragCancelled), this);
    gtk_widget_add_controller(m_root, GTK_EVENT_CONTROLLER(drag));
    auto* motion = gtk_event_controller_motion_new();
    // Seen first, so the pointer is known over native widgets too.
    gtk_event_controller_set_propagation_phase(motion, GTK_PHASE_CAPTURE);
    g_signal_connect(motion, "enter", G_CALLBACK(pointerMoved), this);
    g_signal_connect(motion, "motion", G_CALLBACK(pointerMoved), this);
    gtk_widget_add_controller(m_root, motion);
    auto* scroll = gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_BOTH_AXES);
    g_signal_connect(scroll, "scroll", G_CALLBACK(scrolled), this);
    gtk_widget_add_controller(m_root, scroll);
    // Over native widgets, seen first (capture phase), before the widgets take them.
    auto* nativeDrag = gtk_gesture_drag_new();
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(nativeDrag), GTK_PHASE_CAPTURE);
    g_signal_connect(nativeDrag, "drag-begin", G_CALLBACK(nativeDragBegan), this);
    g_signal_connect(nativeDrag, "drag-update", G_CALLBACK(nativeDragUpdated), this);
    g_signal_connect(nativeDrag, "drag-end", G_CALLBACK(nativeDragEnded), this);
    g_signal_connect(nativeDrag, "cancel", G_CALLBACK(nativeDragCancelled), this);
    gtk_widget_add_controller(m_root, GTK_EVENT_CONTROLLER(nativeDrag));
    auto* nativeScroll = gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_BOTH_AXES);
    gtk_event_controller_set_propagation_phase(nativeScroll, GTK_PHASE_CAPTURE);
    g_signal_connect(nativeScroll, "scroll", G_CALLBACK(nativeScrolled), this);
    g_signal_connect(nativeScroll, "scroll-begin", G_CALLBACK(nativeScrollBoundary), this);
    g_signal_connect(nativeScroll, "scroll-end", G_CALLBACK(nativeScrollBoundary), this);
    gtk_widget_add_controller(m_root, nativeScroll);
    auto* keys = gtk_event_controller_key_new();
    g_signal_connect(keys, "key-pressed", G_CALLBACK(keyPressed), this);
    gtk_widget_add_controller(GTK_WIDGET(gtkWindow), keys);

    // A start-up report waits for the first frame GTK paints: the clock exists once the
    // window is realized.
    if (FirstFrameReport::isRequested())
        g_signal_connect(m_root, "realize", G_CALLBACK(rootRealized), this);

    window->setObserver(this);
    sync();
}

WindowMirror::~WindowMirror()
{
    if (auto window = m_window.lock(); window && window->observer() == this)
        window->setObserver(nullptr);
    if (m_syncSource)
        g_source_remove(m_syncSource);
    if (m_reportHandler)
        g_signal_handler_disconnect(m_reportClock.get(), m_reportHandler);
    if (m_gtkWindow) {
        g_signal_handlers_disconnect_by_data(m_gtkWindow.get(), this);
        if (m_tickCallback && m_root)
            gtk_widget_remove_tick_callback(m_root, m_tickCallback);
        MirrorWidget::setAllocationHandler(m_root, {});
        gtk_window_destroy(m_gtkWindow.get());
    }
}

void WindowMirror::rootRealized(GtkWidget* widget, gpointer data)
{
    auto* mirror = static_cast<WindowMirror*>(data);
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(rootRealized), data);
    if (mirror->m_reportHandler)
        return;
    // Held, so the handler can be taken off even when the window goes first.
    mirror->m_reportClock = GObjectHandle<GdkFrameClock>::retain(gtk_widget_get_frame_clock(widget));
    if (mirror->m_reportClock)
        mirror->m_reportHandler = g_signal_connect(mirror->m_reportClock.get(), "after-paint", G_CALLBACK(framePainted), data);
}

void WindowMirror::framePainted(GdkFrameClock* clock, gpointer data)
{
    auto* mirror = static_cast<WindowMirror*>(data);
    g_signal_handler_disconnect(clock, mirror->m_reportHandler);
    mirror->m_reportHandler = 0;
    mirror->m_reportClock = {};
    if (auto window = mirror->m_window.lock())
        FirstFrameReport::frameDrawn("gtk", *window);
}

void WindowMirror::present()
{
    if (m_gtkWindow)
        gtk_window_present(m_gtkWindow.get());
}

void WindowMirror::viewDidChange(View& view, ViewChange)
{
    m_changed.insert(&view);
    scheduleSync();
}

void WindowMirror::scheduleSync()
{
    if (m_syncSource || !m_gtkWindow)
        return;
    // After the main queue's turn and input, before GTK lays out and draws the frame.
    m_syncSource = g_idle_add_full(GDK_PRIORITY_REDRAW - 10, syncSoon, this, nullptr);
}

gboolean WindowMirror::syncSoon(gpointer data)
{
    auto* mirror = static_cast<WindowMirror*>(data);
    mirror->m_syncSource = 0;
    mirror->sync();
    return G_SOURCE_REMOVE;
}

void WindowMirror::syncNow()
{
    if (m_syncSource) {
        g_source_remove(m_syncSource);
        m_syncSource = 0;
    }
    sync();
}

void WindowMirror::sync()
{
    if (!m_gtkWindow || !m_root)
        return;
    MirrorWidget::SyncState state;
    auto changed = std::move(m_changed);
    m_changed.clear();
    state.changed = &changed;
    state.everything = AnimationGroup::anyRunning();
    MirrorWidget::sync(m_root, state);
    // While something moves, follow it frame by frame.
    const bool needsFrames = state.everything || state.needsFrames;
    if (needsFrames && !m_tickCallback)
        m_tickCallback = gtk_widget_add_tick_callback(m_root, tick, this, nullptr);
}

gboolean WindowMirror::tick(GtkWidget*, GdkFrameClock*, gpointer data)
{
    auto* mirror = static_cast<WindowMirror*>(data);
    MirrorWidget::SyncState state;
    auto changed = std::move(mirror->m_changed);
    mirror->m_changed.clear();
    state.changed = &changed;
    state.everything = AnimationGroup::anyRunning();
    MirrorWidget::sync(mirror->m_root, state);
    // One more frame after the last animation ended, so the final values are drawn.
    if (state.everything || state.needsFrames)
        return G_SOURCE_CONTINUE;
    mirror->m_tickCallback = 0;
    state.everything = true;
    MirrorWidget::sync(mirror->m_root, state);
    return G_SOURCE_REMOVE;
}

void WindowMirror::rootAllocated(int width, int height)
{
    auto window = m_window.lock();
    if (!window)
        return;
    const Rect frame = window->frame();
    if (std::lround(frame.width()) == width && std::lround(frame.height()) == height)
        return;
    // The kit window follows the real one; its autoresizing lays out the tree.
    window->setFrame({ frame.x(), frame.y(), static_cast<double>(width), static_cast<double>(height) });
    window->layoutIfNeeded();
}

void WindowMirror::windowDestroyed(GtkWidget*, gpointer data)
{
    auto* mirror = static_cast<WindowMirror*>(data);
    if (mirror->m_syncSource) {
        g_source_remove(mirror->m_syncSource);
        mirror->m_syncSource = 0;
    }
    if (auto window = mirror->m_window.lock(); window && window->observer() == mirror)
        window->setObserver(nullptr);
    mirror->m_tickCallback = 0;
    mirror->m_root = nullptr;
    g_signal_handlers_disconnect_by_data(mirror->m_gtkWindow.get(), mirror);
    mirror->m_gtkWindow.reset();
}

void WindowMirror::dragBegan(GtkGestureDrag*, double x, double y, gpointer data)
{
    auto* mirror = static_cast<WindowMirror*>(data);
    // A drag that began over a native widget is the capture gesture's.
    if (mirror->m_nativeDrag != NativeDrag::None)
        return;
    mirror->m_dragStartX = x;
    mirror->m_dragStartY = y;
    if (mirror->m_root && !gtk_widget_has_focus(mirror->m_root))
        gtk_widget_grab_focus(mirror->m_root);
    if (auto window = mirror->m_window.lock())
        window->sendTouch(Window::TouchPhase::Began, { x, y });
}

void WindowMirror::dragUpdated(GtkGestureDrag*, double dx, double dy, gpointer data)
{
    auto* mirror = static_cast<WindowMirror*>(data);
    if (mirror->m_nativeDrag != NativeDrag::None)
        return;
    if (auto window = mirror->m_window.lock())
        window->sendTouch(Window::TouchPhase::Moved, { mirror->m_dragStartX + dx, mirror->m_dragStartY + dy });
}

void WindowMirror::dragEnded(GtkGestureDrag*, double dx, double dy, gpointer data)
{
    auto* mirror = static_cast<WindowMirror*>(data);
    if (auto window = mirror->m_window.lock(); window && window->isTouchActive())
        window->sendTouch(Window::TouchPhase::Ended, { mirror->m_dragStartX + dx, mirror->m_dragStartY + dy });
}

void WindowMirror::dragCancelled(GtkGesture*, GdkEventSequence*, gpointer data)
{
    auto* mirror = static_cast<WindowMirror*>(data);
    // Claiming a drag over a native widget cancels this gesture; the touch is the claim's.
    if (mirror->m_nativeDrag != NativeDrag::None)
        return;
    if (auto window = mirror->m_window.lock(); window && window->isTouchActive())
        window->sendTouch(Window::TouchPhase::Cancelled, { mirror->m_dragStartX, mirror->m_dragStartY });
}

bool WindowMirror::isOverSwipeableNativeWidget(double x, double y) const
{
    if (!m_root)
        return false;
    for (auto* widget = gtk_widget_pick(m_root, x, y, GTK_PICK_DEFAULT); widget && widget != m_root; widget = gtk_widget_get_parent(widget)) {
        auto* parent = gtk_widget_get_parent(widget);
        if (auto* host = MirrorWidget::nativeHost(parent); host && host->widget() == widget)
            return host->yieldsHorizontalSwipes();
    }
    return false;
}

bool WindowMirror::isOverPannableNativeWidget(double x, double y) const
{
    auto window = m_window.lock();
    if (!window || !isOverSwipeableNativeWidget(x, y))
        return false;
    window->layoutIfNeeded();
    for (auto view = window->hitTest({ x, y }); view; view = view->superview()) {
        for (const auto& recognizer : view->gestureRecognizers()) {
            if (recognizer->isEnabled() && dynamic_cast<PanGestureRecognizer*>(recognizer.get()))
                return true;
        }
    }
    return false;
}

void WindowMirror::nativeDragBegan(GtkGestureDrag* gesture, double x, double y, gpointer data)
{
    auto* mirror = static_cast<WindowMirror*>(data);
    mirror->m_nativeDrag = NativeDrag::None;
    if (!mirror->isOverPannableNativeWidget(x, y)) {
        gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_DENIED);
        return;
    }
    // The widget sees the press as usual; nothing is decided until the pointer moves.
    mirror->m_nativeDrag = NativeDrag::Undecided;
    mirror->m_nativeDragStartX = x;
    mirror->m_nativeDragStartY = y;
}

void WindowMirror::nativeDragUpdated(GtkGestureDrag* gesture, double dx, double dy, gpointer data)
{
    auto* mirror = static_cast<WindowMirror*>(data);
    auto window = mirror->m_window.lock();
    if (!window)
        return;
    const Point point { mirror->m_nativeDragStartX + dx, mirror->m_nativeDragStartY + dy };
    switch (mirror->m_nativeDrag) {
    case NativeDrag::Undecided:
        if (std::hypot(dx, dy) < nativeDragDecisionDistance)
            return;
        if (std::abs(dy) > std::abs(dx) * nativeDragMaximumSlope) {
            // Scrolling, selecting, dragging out: the widget's.
            mirror->m_nativeDrag = NativeDrag::Native;
            gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_DENIED);
            return;
        }
        // Claimed: the widget's own gestures are cancelled, and the kit gets the whole drag.
        mirror->m_nativeDrag = NativeDrag::Kit;
        gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
        window->sendTouch(Window::TouchPhase::Began, { mirror->m_nativeDragStartX, mirror->m_nativeDragStartY });
        window->sendTouch(Window::TouchPhase::Moved, point);
        return;
    case NativeDrag::Kit:
        window->sendTouch(Window::TouchPhase::Moved, point);
        return;
    case NativeDrag::None:
    case NativeDrag::Native:
        return;
    }
}

void WindowMirror::nativeDragEnded(GtkGestureDrag*, double dx, double dy, gpointer data)
{
    auto* mirror = static_cast<WindowMirror*>(data);
    const bool kit = std::exchange(mirror->m_nativeDrag, NativeDrag::None) == NativeDrag::Kit;
    if (auto window = mirror->m_window.lock(); kit && window && window->isTouchActive())
        window->sendTouch(Window::TouchPhase::Ended, { mirror->m_nativeDragStartX + dx, mirror->m_nativeDragStartY + dy });
}

void WindowMirror::nativeDragCancelled(GtkGesture*, GdkEventSequence*, gpointer data)
{
    auto* mirror = static_cast<WindowMirror*>(data);
    const bool kit = std::exchange(mirror->m_nativeDrag, NativeDrag::None) == NativeDrag::Kit;
    if (auto window = mirror->m_window.lock(); kit && window && window->isTouchActive())
        window->sendTouch(Window::TouchPhase::Cancelled, { mirror->m_nativeDragStartX, mirror->m_nativeDragStartY });
}

gboolean WindowMirror::nativeScrolled(GtkEventControllerScroll* controller, double dx, double dy, gpointer data)
{
    auto* mirror = static_cast<WindowMirror*>(data);
    // Clearly horizontal scrolling starts a swipe, even where the page could scroll sideways
    // itself; once the kit has it, the rest of the movement follows, whichever way it leans.
    // Checked before picking the widget under the pointer: this sees every scroll in the window.
    if (!mirror->m_kitTakesNativeScrolls && (dx == 0 || std::abs(dy) > std::abs(dx) * nativeDragMaximumSlope))
        return FALSE;
    auto window = mirror->m_window.lock();
    const double x = mirror->m_pointerX;
    const double y = mirror->m_pointerY;
    if (!window || !mirror->isOverSwipeableNativeWidget(x, y))
        return FALSE;
    const double factor = gtk_event_controller_scroll_get_unit(controller) == GDK_SCROLL_UNIT_WHEEL ? pointsPerWheelStep : 1;
    mirror->m_kitTakesNativeScrolls = window->sendScroll({ x, y }, { dx * factor, dy * factor });
    return mirror->m_kitTakesNativeScrolls;
}

void WindowMirror::nativeScrollBoundary(GtkEventControllerScroll*, gpointer data)
{
    static_cast<WindowMirror*>(data)->m_kitTakesNativeScrolls = false;
}

void WindowMirror::pointerMoved(GtkEventControllerMotion*, double x, double y, gpointer data)
{
    auto* mirror = static_cast<WindowMirror*>(data);
    mirror->m_pointerX = x;
    mirror->m_pointerY = y;
}

gboolean WindowMirror::scrolled(GtkEventControllerScroll* controller, double dx, double dy, gpointer data)
{
    auto* mirror = static_cast<WindowMirror*>(data);
    auto window = mirror->m_window.lock();
    if (!window)
        return FALSE;
    const double factor = gtk_event_controller_scroll_get_unit(controller) == GDK_SCROLL_UNIT_WHEEL ? pointsPerWheelStep : 1;
    return window->sendScroll({ mirror->m_pointerX, mirror->m_pointerY }, { dx * factor, dy * factor });
}

gboolean WindowMirror::keyPressed(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state, gpointer data)
{
    auto* mirror = static_cast<WindowMirror*>(data);
    auto window = mirror->m_window.lock();
    if (!window || (state & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK)))
        return FALSE;
    // A text entry takes Return itself (its field's primary action); other keys reach here.
    switch (keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
        return window->sendKey(Key::Return);
    case GDK_KEY_Escape:
        // The front-most alert or popover backs out, else editing ends.
        if (window->sendKey(Key::Escape))
            return TRUE;
        // An entry that has the focus without its field being first responder gives it up too.
        if (mirror->m_gtkWindow && gtk_window_get_focus(mirror->m_gtkWindow.get()) && mirror->m_root) {
            gtk_widget_grab_focus(mirror->m_root);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

}

#include "kit/gtk/MirrorWidget.h"

#include "kit/graphics/Painter.h"
#include "kit/gtk/NativeHost.h"
#include "kit/gtk/NativeHostRegistry.h"
#include "kit/ui/View.h"
#include "kit/ui/ViewPainter.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

struct MirrorState {
    std::weak_ptr<kit::View> view;
    const kit::View* identity { nullptr };
    std::unique_ptr<kit::gtk::NativeHost> host;
    GtkAccessibleRole role { GTK_ACCESSIBLE_ROLE_GENERIC };
    std::optional<std::string> label;
    std::optional<bool> checked;
    std::optional<double> progress;
    // A view kept in front: its widget is a child of the window's root widget, placed at the
    // view's place in the window, with the alpha and visibility of the views above it.
    bool keptInFront { false };
    double alphaAbove { 1 };
    bool shownAbove { true };
    kit::Point centerInRoot {};
    std::function<void(int, int)> allocationHandler;
};

}

struct VexoMirrorView {
    GtkWidget parent_instance;
    MirrorState* state;
};

struct VexoMirrorViewClass {
    GtkWidgetClass parent_class;
};

G_DEFINE_TYPE(VexoMirrorView, vexo_mirror_view, GTK_TYPE_WIDGET)

namespace kit::gtk {

namespace {

MirrorState* stateOf(GtkWidget* widget)
{
    return reinterpret_cast<VexoMirrorView*>(widget)->state;
}

GtkAccessibleRole accessibleRole(AccessibilityRole role)
{
    switch (role) {
    case AccessibilityRole::Group:
        return GTK_ACCESSIBLE_ROLE_GROUP;
    case AccessibilityRole::Button:
        return GTK_ACCESSIBLE_ROLE_BUTTON;
    case AccessibilityRole::StaticText:
        return GTK_ACCESSIBLE_ROLE_LABEL;
    case AccessibilityRole::Image:
        return GTK_ACCESSIBLE_ROLE_IMG;
    case AccessibilityRole::List:
        return GTK_ACCESSIBLE_ROLE_LIST;
    case AccessibilityRole::Row:
        return GTK_ACCESSIBLE_ROLE_LIST_ITEM;
    case AccessibilityRole::Switch:
        return GTK_ACCESSIBLE_ROLE_SWITCH;
    case AccessibilityRole::Alert:
        return GTK_ACCESSIBLE_ROLE_ALERT;
    case AccessibilityRole::ProgressIndicator:
        return GTK_ACCESSIBLE_ROLE_PROGRESS_BAR;
    // A hosted text field or web view is its native widget to assistive technologies.
    case AccessibilityRole::TextField:
    case AccessibilityRole::WebView:
    case AccessibilityRole::Window:
    case AccessibilityRole::None:
        return GTK_ACCESSIBLE_ROLE_GENERIC;
    }
    return GTK_ACCESSIBLE_ROLE_GENERIC;
}

// What assistive technologies read for the view: its label, else the text it shows.
std::optional<std::string> accessibleLabel(const View& view)
{
    if (view.accessibilityLabel())
        return view.accessibilityLabel();
    return view.displayedText();
}

// The role assistive technologies get for the view. A picture nobody named and an empty
// text say nothing, and the parts of a view that speaks for them (a button's title and
// picture) are that view's: all of these are left out of the tree (role none).
GtkAccessibleRole presentedRole(const View& view)
{
    if (auto superview = view.superview(); superview && superview->accessibilityElementsHidden())
        return GTK_ACCESSIBLE_ROLE_NONE;
    const auto role = accessibleRole(view.accessibilityRole());
    if (role == GTK_ACCESSIBLE_ROLE_IMG || role == GTK_ACCESSIBLE_ROLE_LABEL) {
        const auto label = accessibleLabel(view);
        if (!label || label->empty())
            return GTK_ACCESSIBLE_ROLE_NONE;
    }
    return role;
}

// How far a view's drawing may reach outside its bounds: its shadow.
double paintOverflow(const View& view)
{
    if (view.shadowOpacity() <= 0 || !view.shadowColor())
        return 0;
    return view.shadowRadius() * 3 + std::max(std::abs(view.shadowOffset().width), std::abs(view.shadowOffset().height)) + 1;
}

// A cairo node is drawn into pixels of its own and then put where the widget sits; between
// device pixels that picture would be resampled (blurred, columns doubled). So the area
// grows to start and end on the window's device pixels, and the painter's drawing lands on
// the same pixels as in the headless picture.
graphene_rect_t pixelAlignedArea(GtkWidget* widget, double x, double y, double width, double height)
{
    const auto asIs = GRAPHENE_RECT_INIT(static_cast<float>(x), static_cast<float>(y), static_cast<float>(width), static_cast<float>(height));
    auto* root = GTK_WIDGET(gtk_widget_get_root(widget));
    graphene_matrix_t matrix;
    if (!root || !gtk_widget_compute_transform(widget, root, &matrix) || !graphene_matrix_is_2d(&matrix))
        return asIs;
    double xx = 1, yx = 0, xy = 0, yy = 1, dx = 0, dy = 0;
    graphene_matrix_to_2d(&matrix, &xx, &yx, &xy, &yy, &dx, &dy);
    // Scaled or turned (mid-animation), nothing lines up with pixels anyway.
    if (xx != 1 || yy != 1 || yx != 0 || xy != 0)
        return asIs;
    const double scale = std::max(1, gtk_widget_get_scale_factor(widget));
    auto align = [scale](double start, double length, double offset, float& alignedStart, float& alignedLength) {
        const double first = std::floor((start + offset) * scale + 1e-4) / scale;
        const double last = std::ceil((start + length + offset) * scale - 1e-4) / scale;
        alignedStart = static_cast<float>(first - offset);
        alignedLength = static_cast<float>(last - first);
    };
    graphene_rect_t area;
    align(x, width, dx, area.origin.x, area.size.width);
    align(y, height, dy, area.origin.y, area.size.height);
    return area;
}

struct CairoDeleter {
    void operator()(cairo_t* cairo) const { cairo_destroy(cairo); }
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using CairoPointer = std::unique_ptr<cairo_t, CairoDeleter>;
using CairoSurfacePointer = std::unique_ptr<cairo_surface_t, CairoDeleter>;

int pixelSide(double length)
{
    if (!std::isfinite(length) || length <= 0)
        return 0;
    return static_cast<int>(std::ceil(length - 1e-6));
}

}

}

using namespace kit;
using namespace kit::gtk;

static void vexo_mirror_view_init(VexoMirrorView* self)
{
    // Owned by the widget; finalize adopts it back.
    self->state = std::make_unique<MirrorState>().release();
}

static void vexo_mirror_view_dispose(GObject* object)
{
    auto* widget = GTK_WIDGET(object);
    auto* state = stateOf(widget);
    state->host.reset();
    while (auto* child = gtk_widget_get_first_child(widget))
        gtk_widget_unparent(child);
    G_OBJECT_CLASS(vexo_mirror_view_parent_class)->dispose(object);
}

static void vexo_mirror_view_finalize(GObject* object)
{
    std::unique_ptr<MirrorState> state(stateOf(GTK_WIDGET(object)));
    G_OBJECT_CLASS(vexo_mirror_view_parent_class)->finalize(object);
}

static void vexo_mirror_view_measure(GtkWidget*, GtkOrientation, int, int* minimum, int* natural, int* minimumBaseline, int* naturalBaseline)
{
    // Sizes come from the kit's frames, never from GTK's measuring.
    *minimum = 0;
    *natural = 0;
    *minimumBaseline = -1;
    *naturalBaseline = -1;
}

static void vexo_mirror_view_size_allocate(GtkWidget* widget, int width, int height, int)
{
    auto* state = stateOf(widget);
    if (state->allocationHandler)
        state->allocationHandler(width, height);
    auto view = state->view.lock();
    if (!view)
        return;
    const Rect bounds = view->presentationBounds();
    if (state->host) {
        const auto frame = state->host->frame(bounds.width(), bounds.height());
        auto* transform = gsk_transform_translate(nullptr, &frame.origin);
        gtk_widget_allocate(state->host->widget(), pixelSide(frame.size.width), pixelSide(frame.size.height), -1, transform);
    }
    for (auto* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        // A menu's popover, parented here, places itself next to what it points at.
        if (GTK_IS_POPOVER(child)) {
            gtk_popover_present(GTK_POPOVER(child));
            continue;
        }
        if (!MirrorWidget::isMirror(child))
            continue;
        auto subview = stateOf(child)->view.lock();
        if (!subview)
            continue;
        // The subview's centre is in this view's bounds coordinates; the transform turns
        // around the centre, as ViewPainter::paintTree does it. A view kept in front has its
        // centre in its own superview's.
        const Rect childBounds = subview->presentationBounds();
        const Point center = stateOf(child)->keptInFront ? stateOf(child)->centerInRoot : subview->presentationCenter();
        const AffineTransform affine = subview->presentationTransform();
        auto origin = GRAPHENE_POINT_INIT(static_cast<float>(center.x - bounds.x()), static_cast<float>(center.y - bounds.y()));
        GskTransform* transform = gsk_transform_translate(nullptr, &origin);
        if (!affine.isIdentity()) {
            graphene_matrix_t matrix;
            graphene_matrix_init_from_2d(&matrix, affine.a, affine.b, affine.c, affine.d, affine.tx, affine.ty);
            transform = gsk_transform_matrix(transform, &matrix);
        }
        auto half = GRAPHENE_POINT_INIT(static_cast<float>(-childBounds.width() / 2), static_cast<float>(-childBounds.height() / 2));
        transform = gsk_transform_translate(transform, &half);
        gtk_widget_allocate(child, pixelSide(childBounds.width()), pixelSide(childBounds.height()), -1, transform);
    }
}

static void vexo_mirror_view_snapshot(GtkWidget* widget, GtkSnapshot* snapshot)
{
    auto* state = stateOf(widget);
    auto view = state->view.lock();
    if (!view)
        return;
    const Rect bounds = view->presentationBounds();
    const bool clips = view->clipsToBounds();
    if (clips) {
        GskRoundedRect clip;
        auto rect = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(bounds.width()), static_cast<float>(bounds.height()));
        gsk_rounded_rect_init_from_rect(&clip, &rect, static_cast<float>(std::max(0.0, view->cornerRadius())));
        gtk_snapshot_push_rounded_clip(snapshot, &clip);
    }

    // The painter draws in the view's bounds coordinates. What it draws is recorded first: a
    // view that draws nothing of its own (a container, an empty label) adds no picture to the
    // frame, which the renderer would otherwise fill and upload at the view's size.
    const double overflow = clips ? 0 : paintOverflow(*view);
    if (bounds.width() > 0 && bounds.height() > 0) {
        const auto area = pixelAlignedArea(widget, -overflow, -overflow, bounds.width() + 2 * overflow, bounds.height() + 2 * overflow);
        const cairo_rectangle_t extents { area.origin.x + bounds.x(), area.origin.y + bounds.y(), area.size.width, area.size.height };
        CairoSurfacePointer recording(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents));
        {
            CairoPointer recorder(cairo_create(recording.get()));
            Painter painter(recorder.get());
            if (state->host && !state->host->drawsViewContent())
                // The layer only: the native widget draws the view's own content.
                ViewPainter::paintLayer(painter, *view);
            else
                ViewPainter::paintOwnContent(painter, *view);
        }
        double inkX = 0, inkY = 0, inkWidth = 0, inkHeight = 0;
        cairo_recording_surface_ink_extents(recording.get(), &inkX, &inkY, &inkWidth, &inkHeight);
        if (inkWidth > 0 && inkHeight > 0) {
            gtk_snapshot_save(snapshot);
            auto shift = GRAPHENE_POINT_INIT(static_cast<float>(-bounds.x()), static_cast<float>(-bounds.y()));
            gtk_snapshot_translate(snapshot, &shift);
            auto cairoArea = GRAPHENE_RECT_INIT(static_cast<float>(extents.x), static_cast<float>(extents.y), area.size.width, area.size.height);
            CairoPointer cairo(gtk_snapshot_append_cairo(snapshot, &cairoArea));
            cairo_set_source_surface(cairo.get(), recording.get(), 0, 0);
            cairo_paint(cairo.get());
            cairo.reset();
            gtk_snapshot_restore(snapshot);
        }
    }

    for (auto* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        gtk_widget_snapshot_child(widget, child, snapshot);
    if (clips)
        gtk_snapshot_pop(snapshot);
}

static void vexo_mirror_view_class_init(VexoMirrorViewClass* klass)
{
    auto* objectClass = G_OBJECT_CLASS(klass);
    objectClass->dispose = vexo_mirror_view_dispose;
    objectClass->finalize = vexo_mirror_view_finalize;
    auto* widgetClass = GTK_WIDGET_CLASS(klass);
    widgetClass->measure = vexo_mirror_view_measure;
    widgetClass->size_allocate = vexo_mirror_view_size_allocate;
    widgetClass->snapshot = vexo_mirror_view_snapshot;
    gtk_widget_class_set_css_name(widgetClass, "vexo-view");
}

namespace kit::gtk {

GtkWidget* MirrorWidget::create(const std::shared_ptr<View>& view)
{
    const auto role = presentedRole(*view);
    auto* widget = GTK_WIDGET(g_object_new(vexo_mirror_view_get_type(), "accessible-role", role, nullptr));
    auto* state = stateOf(widget);
    state->view = view;
    state->identity = view.get();
    state->role = role;
    state->host = NativeHostRegistry::makeHost(*view);
    if (state->host)
        gtk_widget_set_parent(state->host->widget(), widget);
    return widget;
}

bool MirrorWidget::isMirror(GtkWidget* widget)
{
    return widget && G_TYPE_CHECK_INSTANCE_TYPE(widget, vexo_mirror_view_get_type());
}

std::shared_ptr<View> MirrorWidget::view(GtkWidget* widget)
{
    return isMirror(widget) ? stateOf(widget)->view.lock() : nullptr;
}

NativeHost* MirrorWidget::nativeHost(GtkWidget* widget)
{
    return isMirror(widget) ? stateOf(widget)->host.get() : nullptr;
}

void MirrorWidget::setAllocationHandler(GtkWidget* widget, std::function<void(int width, int height)> handler)
{
    if (isMirror(widget))
        stateOf(widget)->allocationHandler = std::move(handler);
}

namespace {

// What the views above a widget's view add to it: their alpha and whether they are shown.
struct Above {
    double alpha { 1 };
    bool shown { true };
};

// Brings `widget` and its subtree in line. `own` is applied to the widget itself (the views
// above a view kept in front, which GTK's tree does not hold); `above` is what the kit tree
// puts above the widget's view, handed to the views kept in front found below. With
// `collectFront` null, views kept in front are mirrored in place (inside one already in front).
void syncTree(GtkWidget* widget, MirrorWidget::SyncState& sync, Above own, Above above, std::vector<MirrorWidget::SyncState::FrontView>* collectFront)
{
    auto* state = stateOf(widget);
    auto view = state->view.lock();
    if (!view)
        return;

    // Appearance: hidden views are not shown, nearly transparent ones take no clicks.
    const double alpha = std::clamp(view->presentationAlpha(), 0.0, 1.0);
    gtk_widget_set_visible(widget, !view->isHidden() && own.shown);
    gtk_widget_set_opacity(widget, alpha * own.alpha);
    gtk_widget_set_can_target(widget, alpha * own.alpha >= 0.01);
    const Above below { above.alpha * alpha, above.shown && !view->isHidden() };

    auto label = accessibleLabel(*view);
    if (label != state->label) {
        state->label = label;
        if (label)
            gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL, label->c_str(), -1);
        else
            gtk_accessible_reset_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL);
        if (state->host) {
            if (label)
                gtk_accessible_update_property(GTK_ACCESSIBLE(state->host->widget()), GTK_ACCESSIBLE_PROPERTY_LABEL, label->c_str(), -1);
            else
                gtk_accessible_reset_property(GTK_ACCESSIBLE(state->host->widget()), GTK_ACCESSIBLE_PROPERTY_LABEL);
        }
    }

    // A switch tells assistive technologies whether it is on.
    const auto checked = view->accessibilityChecked();
    if (checked != state->checked) {
        state->checked = checked;
        if (checked)
            gtk_accessible_update_state(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_STATE_CHECKED, *checked ? GTK_ACCESSIBLE_TRISTATE_TRUE : GTK_ACCESSIBLE_TRISTATE_FALSE, -1);
        else
            gtk_accessible_reset_state(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_STATE_CHECKED);
    }

    // A progress bar says how far it has got.
    const auto progress = view->accessibilityProgress();
    if (progress != state->progress) {
        state->progress = progress;
        if (progress)
            gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_VALUE_MIN, 0.0, GTK_ACCESSIBLE_PROPERTY_VALUE_MAX, 100.0, GTK_ACCESSIBLE_PROPERTY_VALUE_NOW, std::round(*progress * 100), -1);
        else
            gtk_accessible_reset_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_VALUE_NOW);
    }

    // A native widget follows its view on every pass: focus may only be taken once mapped.
    if (state->host)
        state->host->update(*view);
    const bool changed = sync.everything || (sync.changed && sync.changed->count(view.get()));
    if (changed) {
        gtk_widget_queue_draw(widget);
        gtk_widget_queue_allocate(widget);
        if (auto* parent = gtk_widget_get_parent(widget))
            gtk_widget_queue_allocate(parent);
    }
    if (view->needsContinuousFrames() && !view->isHidden()) {
        sync.needsFrames = true;
        gtk_widget_queue_draw(widget);
    }

    // Children follow the subviews, in order, after the native widget (drawn over the
    // view's own content, under its subviews).
    std::unordered_map<const View*, GtkWidget*> existing;
    for (auto* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        if (MirrorWidget::isMirror(child) && !stateOf(child)->keptInFront)
            existing.emplace(stateOf(child)->identity, child);
    }
    GtkWidget* previous = state->host ? state->host->widget() : nullptr;
    std::vector<GtkWidget*> wanted;
    wanted.reserve(view->subviews().size());
    bool structureChanged = false;
    for (const auto& subview : view->subviews()) {
        // Mirrored under the window's root, after everything else.
        if (collectFront && subview->keepsInFront()) {
            collectFront->push_back({ subview, below.alpha, below.shown });
            continue;
        }
        GtkWidget* child = nullptr;
        if (const auto it = existing.find(subview.get()); it != existing.end()) {
            auto* childState = stateOf(it->second);
            // A new view at a freed view's address, or a view whose role changed, gets a new widget.
            if (childState->view.lock() == subview && childState->role == presentedRole(*subview))
                child = it->second;
        }
        if (!child) {
            child = MirrorWidget::create(subview);
            structureChanged = true;
        }
        if (gtk_widget_get_parent(child) != widget || gtk_widget_get_prev_sibling(child) != previous) {
            gtk_widget_insert_after(child, widget, previous);
            structureChanged = true;
        }
        wanted.push_back(child);
        previous = child;
    }
    for (auto* child = gtk_widget_get_first_child(widget); child;) {
        auto* next = gtk_widget_get_next_sibling(child);
        if (MirrorWidget::isMirror(child) && !stateOf(child)->keptInFront && std::find(wanted.begin(), wanted.end(), child) == wanted.end()) {
            gtk_widget_unparent(child);
            structureChanged = true;
        }
        child = next;
    }
    if (structureChanged) {
        gtk_widget_queue_allocate(widget);
        gtk_widget_queue_draw(widget);
    }
    for (auto* child : wanted)
        syncTree(child, sync, {}, below, collectFront);
}

// The views kept in front, found in the tree, as the last children of the root widget.
void syncViewsKeptInFront(GtkWidget* root, MirrorWidget::SyncState& sync, const std::vector<MirrorWidget::SyncState::FrontView>& front)
{
    auto rootView = stateOf(root)->view.lock();
    GtkWidget* previous = nullptr;
    std::unordered_map<const View*, GtkWidget*> existing;
    for (auto* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child)) {
        if (MirrorWidget::isMirror(child) && stateOf(child)->keptInFront)
            existing.emplace(stateOf(child)->identity, child);
        else
            previous = child;
    }
    std::vector<GtkWidget*> wanted;
    bool moved = false;
    for (const auto& entry : front) {
        GtkWidget* child = nullptr;
        if (const auto it = existing.find(entry.view.get()); it != existing.end() && stateOf(it->second)->view.lock() == entry.view && stateOf(it->second)->role == presentedRole(*entry.view))
            child = it->second;
        if (!child) {
            child = MirrorWidget::create(entry.view);
            stateOf(child)->keptInFront = true;
            moved = true;
        }
        if (gtk_widget_get_parent(child) != root || gtk_widget_get_prev_sibling(child) != previous) {
            gtk_widget_insert_after(child, root, previous);
            moved = true;
        }
        // Its place in the window follows the views above it.
        auto* state = stateOf(child);
        const auto superview = entry.view->superview();
        const Point center = superview && rootView ? superview->convertPointToView(entry.view->presentationCenter(), rootView.get()) : entry.view->presentationCenter();
        if (!(center == state->centerInRoot)) {
            state->centerInRoot = center;
            moved = true;
        }
        wanted.push_back(child);
        previous = child;
    }
    for (auto* child = gtk_widget_get_first_child(root); child;) {
        auto* next = gtk_widget_get_next_sibling(child);
        if (MirrorWidget::isMirror(child) && stateOf(child)->keptInFront && std::find(wanted.begin(), wanted.end(), child) == wanted.end()) {
            gtk_widget_unparent(child);
            moved = true;
        }
        child = next;
    }
    if (moved) {
        gtk_widget_queue_allocate(root);
        gtk_widget_queue_draw(root);
    }
    for (size_t i = 0; i < wanted.size(); ++i)
        syncTree(wanted[i], sync, { front[i].alpha, front[i].shown }, { front[i].alpha, front[i].shown }, nullptr);
}

}

void MirrorWidget::sync(GtkWidget* root, SyncState& sync)
{
    std::vector<SyncState::FrontView> front;
    syncTree(root, sync, {}, {}, &front);
    syncViewsKeptInFront(root, sync, front);
}

}

#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>

namespace kit {
class View;
}

namespace kit::gtk {

// A native GTK widget that stands in a kit view's place in the window's mirror: a text entry
// for a text field, a web view for a web view. The mirror puts the widget over the view's
// frame, under the view's subviews, and calls update() whenever the view changed.
class NativeHost {
public:
    virtual ~NativeHost() = default;
    // The widget, owned by the host; the mirror parents it to the view's mirror widget.
    virtual GtkWidget* widget() const = 0;
    // Brings the native widget in line with the kit view (text, font, focus, ...).
    virtual void update(View& view) = 0;
    // Where the widget goes, in the mirror widget's coordinates (width x height of the view).
    virtual graphene_rect_t frame(double width, double height) const { return GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height)); }
    // Whether the mirror still draws the view's own content under the widget, or only its
    // layer (shadow, background, border) because the widget draws the content itself.
    virtual bool drawsViewContent() const { return false; }
    // Whether clearly horizontal drags and sideways scrolling over the widget go to a kit view
    // that pans under it (a page controller) rather than to the widget. Not for text entries,
    // where a sideways drag selects text.
    virtual bool yieldsHorizontalSwipes() const { return false; }
};

}

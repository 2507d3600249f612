#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <unordered_set>

namespace kit {
class View;
}

namespace kit::gtk {

class NativeHost;

// The GTK widget that stands for one kit view in a real window (GType "VexoMirrorView").
// It paints the view's own content with the kit's painter, places the mirrors of the view's
// subviews at their frames with the view's presentation transform, takes opacity and
// visibility from the view, clips where the view clips, and carries the view's
// accessibility role and label. The kit view stays the owner of all of that; the widget
// only reads it.
class MirrorWidget {
public:
    struct SyncState {
        // Views whose drawing or geometry changed since the last sync.
        const std::unordered_set<const View*>* changed { nullptr };
        // Redraw and re-place every view (while animations run).
        bool everything { false };
        // Set when something on screen needs a new frame on every tick (a spinning wheel).
        bool needsFrames { false };
        // A view kept in front, with the alpha of the views above it and whether they are shown.
        struct FrontView {
            std::shared_ptr<View> view;
            double alpha { 1 };
            bool shown { true };
        };
    };

    // A new widget (a floating reference) for the view, with the accessible role the view
    // has now; it has no children until the first sync.
    static GtkWidget* create(const std::shared_ptr<View>& view);
    static bool isMirror(GtkWidget* widget);
    static std::shared_ptr<View> view(GtkWidget* widget);
    static NativeHost* nativeHost(GtkWidget* widget);
    // Called when the widget gets a new size (the root of a window follows the window).
    static void setAllocationHandler(GtkWidget* widget, std::function<void(int width, int height)> handler);

    // Brings the root widget of a window and its subtree in line with the kit window: the
    // children follow the subviews (added, removed, reordered), appearance and accessibility
    // follow the views, and the changed ones are redrawn and placed again. Views kept in front
    // (View::keepsInFront) are mirrored as the root's last children, over everything else.
    static void sync(GtkWidget* root, SyncState& state);
};

}

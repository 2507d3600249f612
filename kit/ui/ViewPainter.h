#pragma once

typedef struct _cairo cairo_t;

#include <memory>

namespace kit {

class Image;
class Painter;
class View;

// Draws views with the graphics layer's painter, for both backends: the headless one composes
// a whole tree into one picture (paintTree); the real window gives every view its own widget,
// which draws that view's own content only (paintOwnContent).
//
// The context is in the view's own coordinate space, its bounds: a view whose bounds origin
// is (0, 100) draws its content at y = 100 and up.
namespace ViewPainter {

// A view's layer: shadow, background with corner radius, border. For a view whose content
// a native widget draws.
void paintLayer(Painter& painter, const View& view);
// A view's layer and its own content (drawContent), without its subviews.
void paintOwnContent(Painter& painter, const View& view);
// The view and its visible subviews, with each one's presentation alpha, transform and
// centre, bounds origin, and rounded clipping; views kept in front are drawn last, over the
// rest. The root is drawn at its own bounds (its centre and transform in its superview are
// not applied; its alpha is).
void paintTree(cairo_t* cairo, const View& root);
// The view and its subviews as paintTree draws them, as a picture of the view's bounds size at
// `scale`. Null for an empty view.
std::shared_ptr<Image> snapshotImage(const View& root, double scale = 1);

}

}

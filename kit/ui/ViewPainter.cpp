#include "kit/ui/ViewPainter.h"

#include "kit/graphics/Painter.h"
#include "kit/ui/View.h"

#include <cairo.h>

#include <algorithm>

namespace kit::ViewPainter {

namespace {

void paintSubtree(Painter& painter, const View& view, bool isRoot)
{
    if (view.isHidden())
        return;
    const double alpha = std::min(1.0, view.presentationAlpha());
    if (alpha <= 0)
        return;
    cairo_t* cairo = painter.cairo();
    const Rect bounds = view.presentationBounds();
    cairo_save(cairo);
    if (!isRoot) {
        const Point center = view.presentationCenter();
        cairo_translate(cairo, center.x, center.y);
        const AffineTransform transform = view.presentationTransform();
        if (!transform.isIdentity()) {
            cairo_matrix_t matrix;
            cairo_matrix_init(&matrix, transform.a, transform.b, transform.c, transform.d, transform.tx, transform.ty);
            cairo_transform(cairo, &matrix);
        }
        cairo_translate(cairo, -bounds.width() / 2, -bounds.height() / 2);
    }
    cairo_translate(cairo, -bounds.x(), -bounds.y());
    // A non-invertible transform (a scale of 0) leaves nothing to draw.
    cairo_matrix_t current;
    cairo_get_matrix(cairo, &current);
    if (cairo_matrix_invert(&current) != CAIRO_STATUS_SUCCESS) {
        cairo_restore(cairo);
        return;
    }
    const bool grouped = alpha < 1;
    if (grouped)
        cairo_push_group(cairo);
    if (view.clipsToBounds())
        painter.clipToRect(bounds, view.cornerRadius());
    paintOwnContent(painter, view);
    for (const auto& subview : view.subviews())
        paintSubtree(painter, *subview, false);
    if (grouped) {
        cairo_pop_group_to_source(cairo);
        cairo_paint_with_alpha(cairo, alpha);
    }
    cairo_restore(cairo);
}

}

void paintLayer(Painter& painter, const View& view)
{
    const Rect bounds = view.presentationBounds();
    const double radius = view.cornerRadius();
    const auto& background = view.backgroundColor();
    // A layer's shadow follows its content; here that is the rounded background, and it shows
    // through a translucent one. A clipping layer has no shadow, as on the platform.
    if (!view.clipsToBounds() && view.shadowOpacity() > 0 && view.shadowColor() && background && background->alpha > 0) {
        const Color shadow = view.shadowColor()->withAlphaComponent(view.shadowColor()->alpha * view.shadowOpacity() * background->alpha);
        const Size offset = view.shadowOffset();
        painter.fillShadow({ bounds.x() + offset.width, bounds.y() + offset.height, bounds.width(), bounds.height() }, radius, shadow, view.shadowRadius());
    }
    if (background)
        painter.fillRoundedRect(bounds, radius, *background);
    if (view.borderWidth() > 0 && view.borderColor())
        painter.strokeRoundedRectInside(bounds, radius, view.borderWidth(), *view.borderColor());
}

void paintOwnContent(Painter& painter, const View& view)
{
    paintLayer(painter, view);
    cairo_save(painter.cairo());
    view.drawContent(painter);
    cairo_restore(painter.cairo());
}

void paintTree(cairo_t* cairo, const View& root)
{
    Painter painter(cairo);
    paintSubtree(painter, root, true);
}

}

/*
 * Paints views with cairo through the Painter. paintTree walks a view tree depth-first. For each
 * view it sets up the coordinate space from the presentation centre, transform and bounds, opens a
 * group when alpha is below 1, and draws the layer, content and sublayers (paintOwnContent) before
 * the subviews. Views kept in front are skipped during the walk and recorded with the current
 * matrix and their accumulated alpha, then drawn after everything else, outside their ancestors'
 * clips. snapshotImage renders paintTree into a cairo image surface and converts its premultiplied
 * pixels to straight RGBA for an Image.
 */
#include "kit/ui/ViewPainter.h"

#include "kit/graphics/Bitmap.h"
#include "kit/graphics/Image.h"
#include "kit/graphics/Painter.h"
#include "kit/ui/Layer.h"
#include "kit/ui/View.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kit::ViewPainter {

namespace {

// A view kept in front, found while painting the tree: drawn once the rest is, with the
// coordinates of its superview and the alpha of the views above it.
struct FrontView {
    const View* view { nullptr };
    // The matrix in effect when the walk met the view, which is its superview's bounds space;
    // paintTree restores it with cairo_set_matrix.
    cairo_matrix_t matrix {};
    // Product of the alphas of the superview chain; the view's own alpha is applied again inside
    // paintSubtree.
    double alpha { 1 };
};

// `front` collects the views kept in front instead of drawing them (null: draw them in place);
// `inheritedAlpha` is the product of the alphas above the view.
void paintSubtree(Painter& painter, const View& view, bool isRoot, std::vector<FrontView>* front = nullptr, double inheritedAlpha = 1)
{
    // A hidden view skips its whole subtree, including any views kept in front beneath it.
    if (view.isHidden())
        return;
    // Alpha above 1 is clamped, and alpha of zero or below skips the subtree.
    const double alpha = std::min(1.0, view.presentationAlpha());
    if (alpha <= 0)
        return;
    cairo_t* cairo = painter.cairo();
    const Rect bounds = view.presentationBounds();
    cairo_save(cairo);
    // For example, centre (50, 40) with bounds (0, 100, 100, 80): translating to (50, 40) and back
    // by half the size (50, 40) puts the frame corner at the origin, then the bounds origin shift
    // makes y = 100 the top edge.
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
    // The inverted copy is discarded; the check only detects a degenerate matrix.
    if (cairo_matrix_invert(&current) != CAIRO_STATUS_SUCCESS) {
        cairo_restore(cairo);
        return;
    }
    // Grouping blends overlapping subviews once at the view's alpha, rather than letting each one
    // show through the others.
    const bool grouped = alpha < 1;
    if (grouped)
        cairo_push_group(cairo);
    // The clip sits inside the save, so the final restore removes it; deferred front views escape
    // it.
    if (view.clipsToBounds())
        painter.clipToRect(bounds, view.cornerRadius());
    paintOwnContent(painter, view);
    for (const auto& subview : view.subviews()) {
        if (front && subview->keepsInFront()) {
            // The recorded alpha includes this view's own alpha, since the front view's superview
            // is this view.
            FrontView later { subview.get(), {}, inheritedAlpha * alpha };
            cairo_get_matrix(cairo, &later.matrix);
            front->push_back(later);
            continue;
        }
        paintSubtree(painter, *subview, false, front, inheritedAlpha * alpha);
    }
    if (grouped) {
        cairo_pop_group_to_source(cairo);
        // Composites the group onto the target at the view's alpha.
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
    // The background is filled after the shadow, so it covers the shadow's area under the view.
    if (background)
        painter.fillRoundedRect(bounds, radius, *background);
    if (view.borderWidth() > 0 && view.borderColor())
        painter.strokeRoundedRectInside(bounds, radius, view.borderWidth(), *view.borderColor());
}

void paintOwnContent(Painter& painter, const View& view)
{
    paintLayer(painter, view);
    // The save and restore keep clips and state set by drawContent from reaching the sublayers;
    // each sublayer is isolated the same way.
    cairo_save(painter.cairo());
    view.drawContent(painter);
    cairo_restore(painter.cairo());
    for (const auto& layer : view.sublayers()) {
        if (layer->isHidden())
            continue;
        cairo_save(painter.cairo());
        layer->draw(painter);
        cairo_restore(painter.cairo());
    }
}

void paintTree(cairo_t* cairo, const View& root)
{
    Painter painter(cairo);
    std::vector<FrontView> front;
    // The root passes isRoot, so only its bounds origin is applied.
    paintSubtree(painter, root, true, &front);
    // Over everything else, unclipped by the views they sit in.
    for (const auto& entry : front) {
        cairo_save(cairo);
        // Ancestors' clips were undone by their restores, so front views draw unclipped.
        cairo_set_matrix(cairo, &entry.matrix);
        const bool grouped = entry.alpha < 1;
        if (grouped)
            cairo_push_group(cairo);
        // With no front list passed, views kept in front inside this one draw in place.
        paintSubtree(painter, *entry.view, false);
        if (grouped) {
            cairo_pop_group_to_source(cairo);
            cairo_paint_with_alpha(cairo, entry.alpha);
        }
        cairo_restore(cairo);
    }
}

std::shared_ptr<Image> snapshotImage(const View& root, double scale)
{
    const Rect bounds = root.presentationBounds();
    // Subtracting a tiny amount stops float noise from adding a pixel: 150.0000001 gives 150,
    // while 100.3 × 2 = 200.6 gives 201.
    const double width = std::ceil(bounds.width() * scale - 1e-6);
    const double height = std::ceil(bounds.height() * scale - 1e-6);
    // The negated comparisons also reject NaN; each side is capped at 16384 pixels.
    if (!(scale > 0) || !(width > 0) || !(height > 0) || width > 16384 || height > 16384)
        return nullptr;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_t* cairo = cairo_create(surface);
    // Scaling makes one point cover `scale` pixels.
    cairo_scale(cairo, scale, scale);
    paintTree(cairo, root);
    cairo_destroy(cairo);
    // Flushing is needed before the pixel data is read directly.
    cairo_surface_flush(surface);

    Bitmap bitmap;
    bitmap.width = cairo_image_surface_get_width(surface);
    bitmap.height = cairo_image_surface_get_height(surface);
    // The output rows are tightly packed at 4 bytes per pixel, while cairo rows follow `stride`,
    // which may include padding.
    bitmap.rgba.resize(static_cast<size_t>(bitmap.width) * static_cast<size_t>(bitmap.height) * 4);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    for (int y = 0; y < bitmap.height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
        uint8_t* out = bitmap.rgba.data() + static_cast<size_t>(y) * static_cast<size_t>(bitmap.width) * 4;
        for (int x = 0; x < bitmap.width; ++x) {
            // Premultiplied native-endian ARGB to straight RGBA.
            const uint32_t pixel = row[x];
            // ARGB32 pixels are native 32-bit words, so alpha is always the top byte whatever the
            // byte order.
            const uint32_t alpha = pixel >> 24;
            const auto unpremultiply = [alpha](uint32_t channel) -> uint8_t {
                // Rounded division: channel 64 at alpha 128 gives (16320 + 64) / 128 = 128. The
                // result is clamped at 255, and zero alpha gives 0.
                return alpha ? static_cast<uint8_t>(std::min<uint32_t>(255, (channel * 255 + alpha / 2) / alpha)) : 0;
            };
            out[x * 4 + 0] = unpremultiply((pixel >> 16) & 0xff);
            out[x * 4 + 1] = unpremultiply((pixel >> 8) & 0xff);
            out[x * 4 + 2] = unpremultiply(pixel & 0xff);
            out[x * 4 + 3] = static_cast<uint8_t>(alpha);
        }
    }
    cairo_surface_destroy(surface);
    // Passing `scale` keeps the image's point size equal to the view's bounds size.
    return Image::fromBitmap(std::move(bitmap), scale);
}

}

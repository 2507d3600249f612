/*
 * Paints a view tree into an off-screen Cairo image and returns the pixels either as a
 * straight-alpha RGBA bitmap or as PNG bytes. Both public paths go through renderSurface. It sizes
 * an ARGB32 surface from the view's presentation bounds times the scale, scales the Cairo context
 * so drawing stays in points, and lets ViewPainter paint the tree. A null surface from it becomes
 * an empty result. The surface is held by a unique_ptr whose deleter calls cairo_surface_destroy,
 * so it is released on every return path.
 */
#include "kit/headless/HeadlessRenderer.h"

#include "kit/graphics/Painter.h"
#include "kit/ui/View.h"
#include "kit/ui/ViewPainter.h"
#include "kit/ui/Window.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace kit {

namespace {

// Lets unique_ptr release a Cairo surface with cairo_surface_destroy instead of delete.
struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using SurfacePointer = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// Sides in pixels, with a little slack so that 100.0000001 points do not become 101 pixels.
int pixelSide(double points, double scale)
{
    const double pixels = points * scale;
    if (!(pixels > 0) || !std::isfinite(pixels))
        return 0;
    // Example: 2.5 points at scale 2 give ceil(4.999999) = 5 pixels, while 10.3 points at scale 1
    // give 11. NaN, infinite and non-positive sizes give 0, which renderSurface treats as nothing
    // to draw.
    return static_cast<int>(std::ceil(pixels - 1e-6));
}

SurfacePointer renderSurface(const View& view, double scale)
{
    if (!(scale > 0) || !std::isfinite(scale))
        return nullptr;
    const Rect bounds = view.presentationBounds();
    const int width = pixelSide(bounds.width(), scale);
    const int height = pixelSide(bounds.height(), scale);
    if (width <= 0 || height <= 0)
        return nullptr;
    // Cairo reports a failed creation through the surface's status, not a null pointer. When null
    // is returned below, SurfacePointer still destroys that error surface.
    SurfacePointer surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    cairo_t* cairo = cairo_create(surface.get());
    // With the context scaled, a view of 100 by 50 points fills a 200 by 100 surface at scale 2.
    cairo_scale(cairo, scale, scale);
    ViewPainter::paintTree(cairo, view);
    cairo_destroy(cairo);
    // Drawing is ended and flushed before renderBitmap reads the surface memory directly.
    cairo_surface_flush(surface.get());
    return surface;
}

std::vector<uint8_t> surfacePNG(cairo_surface_t* surface)
{
    std::vector<uint8_t> bytes;
    // Cairo passes the PNG in chunks. Each chunk is appended to the vector given as the closure.
    // On a failed write, the partial bytes are dropped and an empty vector is returned.
    const auto write = [](void* closure, const unsigned char* data, unsigned int length) {
        auto* output = static_cast<std::vector<uint8_t>*>(closure);
        output->insert(output->end(), data, data + length);
        return CAIRO_STATUS_SUCCESS;
    };
    if (cairo_surface_write_to_png_stream(surface, write, &bytes) != CAIRO_STATUS_SUCCESS)
        return {};
    return bytes;
}

}

Bitmap HeadlessRenderer::renderBitmap(const View& view, double scale)
{
    const auto surface = renderSurface(view, scale);
    if (!surface)
        return {};
    Bitmap bitmap;
    bitmap.width = cairo_image_surface_get_width(surface.get());
    bitmap.height = cairo_image_surface_get_height(surface.get());
    bitmap.rgba.resize(static_cast<size_t>(bitmap.width) * bitmap.height * 4);
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    uint8_t* out = bitmap.rgba.data();
    // Cairo's premultiplied native-endian ARGB to straight RGBA.
    for (int y = 0; y < bitmap.height; ++y) {
        // Rows may be padded, so each row is located by the stride rather than by width * 4.
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < bitmap.width; ++x) {
            const uint32_t pixel = row[x];
            const uint32_t a = pixel >> 24;
            // Undoes premultiplication with rounding. A channel of 64 at alpha 128 becomes (64*255
            // + 64) / 128 = 128. Fully transparent pixels get 0 in every channel, and results are
            // capped at 255.
            auto straight = [a](uint32_t channel) { return static_cast<uint8_t>(a == 0 ? 0 : std::min<uint32_t>(255, (channel * 255 + a / 2) / a)); };
            out[0] = straight((pixel >> 16) & 0xff);
            out[1] = straight((pixel >> 8) & 0xff);
            out[2] = straight(pixel & 0xff);
            out[3] = static_cast<uint8_t>(a);
            out += 4;
        }
    }
    return bitmap;
}

std::vector<uint8_t> HeadlessRenderer::renderPNG(const View& view, double scale)
{
    const auto surface = renderSurface(view, scale);
    if (!surface)
        return {};
    return surfacePNG(surface.get());
}

std::vector<uint8_t> HeadlessRenderer::renderWindowPNG(const Window& window, double scale)
{
    return renderPNG(window, scale);
}

}

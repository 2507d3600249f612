/*
 * Draws fills, strokes, gradients, soft shadows, text, pictures and a spinner on the cairo_t a
 * Painter wraps, keeping no state beyond that context and the time read when the painter is made.
 * A picture takes this path: Image::bitmap is asked for the pixel size the picture covers on the
 * device, a process-wide cache converts that straight-RGBA bitmap into a premultiplied Cairo
 * surface once, and a surface pattern scales it onto the rectangle. A shadow is drawn into an
 * alpha mask, blurred by three box passes that approximate a Gaussian, and filled through that
 * mask. Several fills leave their source colour and line width set on the context, so callers
 * bracket them with save and restore when that matters.
 */
#include "kit/graphics/Painter.h"

#include "kit/foundation/RunLoop.h"
#include "kit/graphics/Bitmap.h"
#include "kit/graphics/Image.h"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <numbers>
#include <vector>

namespace kit {

namespace {

void setSource(cairo_t* cairo, const Color& color)
{
    cairo_set_source_rgba(cairo, color.red, color.green, color.blue, color.alpha);
}

// The radius is clamped to half the shorter side so opposite arcs never overlap: a 100 x 20
// rectangle asked for radius 15 gets 10, which turns its ends into semicircles. The new sub-path
// keeps the first arc from being joined to any current point. The arcs run clockwise in Cairo's
// y-down space, starting at the top-right corner.
void roundedRectPath(cairo_t* cairo, Rect rect, double radius)
{
    radius = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2);
    if (radius <= 0) {
        cairo_rectangle(cairo, rect.x(), rect.y(), rect.width(), rect.height());
        return;
    }
    constexpr double quarter = std::numbers::pi / 2;
    const double left = rect.minX(), top = rect.minY(), right = rect.maxX(), bottom = rect.maxY();
    cairo_new_sub_path(cairo);
    cairo_arc(cairo, right - radius, top + radius, radius, -quarter, 0);
    cairo_arc(cairo, right - radius, bottom - radius, radius, 0, quarter);
    cairo_arc(cairo, left + radius, bottom - radius, radius, quarter, 2 * quarter);
    cairo_arc(cairo, left + radius, top + radius, radius, 2 * quarter, 3 * quarter);
    cairo_close_path(cairo);
}

// How many device pixels one user unit covers, along x and along y.
Size deviceScale(cairo_t* cairo)
{
    // Maps the unit vectors (1, 0) and (0, 1) through the current matrix without its translation.
    // Their lengths give the scale even under rotation: a 2x scale turned 90 degrees maps (1, 0)
    // to (0, 2) and still yields 2.
    double xx = 1, xy = 0, yx = 0, yy = 1;
    cairo_user_to_device_distance(cairo, &xx, &xy);
    cairo_user_to_device_distance(cairo, &yx, &yy);
    return { std::hypot(xx, xy), std::hypot(yx, yy) };
}

struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using SurfacePointer = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

struct PatternDeleter {
    void operator()(cairo_pattern_t* pattern) const { cairo_pattern_destroy(pattern); }
};
using PatternPointer = std::unique_ptr<cairo_pattern_t, PatternDeleter>;

// Straight RGBA bytes to Cairo's premultiplied native-endian ARGB.
SurfacePointer surfaceFromBitmap(const Bitmap& bitmap)
{
    // A failed surface reports its error through its status rather than as a null pointer, so the
    // status is what is checked.
    SurfacePointer surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, bitmap.width, bitmap.height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    // Cairo needs a flush before its pixel memory is written directly and mark_dirty afterwards;
    // without them it may use stale cached contents.
    cairo_surface_flush(surface.get());
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    // Destination rows may be padded, so they advance by the stride, while source rows are tightly
    // packed at width * 4 bytes.
    const int stride = cairo_image_surface_get_stride(surface.get());
    // Rounds to nearest: red 200 at alpha 128 gives (25600 + 127) / 255 = 100.
    auto premultiply = [](uint32_t channel, uint32_t alpha) { return (channel * alpha + 127) / 255; };
    for (int y = 0; y < bitmap.height; ++y) {
        const uint8_t* source = bitmap.rgba.data() + static_cast<size_t>(y) * bitmap.width * 4;
        auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < bitmap.width; ++x) {
            const uint32_t a = source[3];
            // Packs one native-endian 32-bit word with alpha in the top byte, which is how
            // CAIRO_FORMAT_ARGB32 is defined, so the byte order in memory follows the machine.
            row[x] = (a << 24) | (premultiply(source[0], a) << 16) | (premultiply(source[1], a) << 8) | premultiply(source[2], a);
            source += 4;
        }
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

// Surfaces of the bitmaps drawn lately, so that a picture the real window draws on every frame
// is converted once. Entries go when their bitmap is gone or when they are the oldest.
class SurfaceCache {
public:
    // Allocated once and never deleted, so no destructor runs for the cache or its surfaces at
    // process exit.
    static SurfaceCache& shared()
    {
        static SurfaceCache* cache = new SurfaceCache;
        return *cache;
    }

    // A new reference to the surface for `bitmap`.
    SurfacePointer surface(const std::shared_ptr<const Bitmap>& bitmap)
    {
        // Every lookup and change of the entries happens under the mutex, including the conversion
        // of a new bitmap.
        std::lock_guard lock(m_mutex);
        ++m_clock;
        // Entries whose bitmap has been freed are dropped first, so they never use up the
        // capacity.
        std::erase_if(m_entries, [](const Entry& entry) { return entry.bitmap.expired(); });
        for (auto& entry : m_entries) {
            // Matches by object identity, not by pixel contents: two equal bitmaps get two
            // surfaces.
            if (entry.bitmap.lock() == bitmap) {
                entry.lastUse = m_clock;
                // The caller gets a reference of its own, so releasing it leaves the cached
                // surface alive.
                return SurfacePointer(cairo_surface_reference(entry.surface.get()));
            }
        }
        auto created = surfaceFromBitmap(*bitmap);
        if (!created)
            return nullptr;
        // Evicts only at the capacity of 24. The clock stamps each use, so the entry with the
        // smallest stamp is the least recently used and is the one removed.
        if (m_entries.size() >= capacity) {
            auto oldest = std::min_element(m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) { return a.lastUse < b.lastUse; });
            m_entries.erase(oldest);
        }
        SurfacePointer result(cairo_surface_reference(created.get()));
        m_entries.push_back({ bitmap, std::move(created), m_clock });
        return result;
    }

private:
    static constexpr size_t capacity = 24;
    struct Entry {
        std::weak_ptr<const Bitmap> bitmap;
        SurfacePointer surface;
        uint64_t lastUse { 0 };
    };
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
    uint64_t m_clock { 0 };
};

// Box widths whose three passes together approximate a Gaussian of `sigma`.
std::array<int, 3> gaussianBoxes(double sigma)
{
    // Picks three odd box widths, the narrower one repeated count times, whose variances add up
    // close to sigma squared. For sigma 2: ideal = sqrt(17) = 4.12, so lower is 3 (floor 4, made
    // odd) and upper is 5; idealCount = (48 - 27 - 36 - 9) / -16 = 1.5, which rounds to 2, giving
    // {3, 3, 5}.
    constexpr int passes = 3;
    const double ideal = std::sqrt(12 * sigma * sigma / passes + 1);
    int lower = static_cast<int>(std::floor(ideal));
    if (lower % 2 == 0)
        --lower;
    const int upper = lower + 2;
    const double idealCount = (12 * sigma * sigma - passes * lower * lower - 4.0 * passes * lower - 3.0 * passes) / (-4.0 * lower - 4);
    const int count = static_cast<int>(std::lround(idealCount));
    std::array<int, 3> boxes {};
    for (int i = 0; i < passes; ++i)
        boxes[static_cast<size_t>(i)] = i < count ? lower : upper;
    return boxes;
}

// One pass of a box blur of `radius` over a line of `length` values `step` apart; outside the
// line counts as transparent.
void boxBlurLine(uint8_t* line, int length, ptrdiff_t step, int radius, std::vector<uint32_t>& scratch)
{
    // The line is copied into scratch because results are written back in place, and later sums
    // must read the unblurred values.
    scratch.resize(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i)
        scratch[static_cast<size_t>(i)] = line[i * step];
    const uint32_t width = static_cast<uint32_t>(2 * radius + 1);
    uint32_t sum = 0;
    // Seeds the sum with values 0 to radius - 1. The first iteration then adds value radius, so
    // the window for i always spans i - radius to i + radius.
    for (int i = 0; i < std::min(radius, length); ++i)
        sum += scratch[static_cast<size_t>(i)];
    for (int i = 0; i < length; ++i) {
        const int entering = i + radius;
        const int leaving = i - radius - 1;
        if (entering < length)
            sum += scratch[static_cast<size_t>(entering)];
        if (leaving >= 0)
            sum -= scratch[static_cast<size_t>(leaving)];
        // Dividing by the full width even where the window runs off the line treats missing values
        // as zero, so edges fade: with radius 1 over 255, 255, 255, the first value becomes (510 +
        // 1) / 3 = 170. Adding width / 2 rounds to nearest.
        line[i * step] = static_cast<uint8_t>((sum + width / 2) / width);
    }
}

void gaussianBlur(cairo_surface_t* surface, double sigma)
{
    // At sigma 0.5 exactly the boxes come out as {1, 1, 1}, whose radius 0 skips every pass.
    if (sigma < 0.5)
        return;
    cairo_surface_flush(surface);
    // Each byte is treated as one pixel, which fits the A8 mask this function is given. Only the
    // first width bytes of each row are touched, never the stride padding.
    uint8_t* data = cairo_image_surface_get_data(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    std::vector<uint32_t> scratch;
    for (const int box : gaussianBoxes(sigma)) {
        const int radius = (box - 1) / 2;
        if (radius <= 0)
            continue;
        for (int y = 0; y < height; ++y)
            boxBlurLine(data + static_cast<ptrdiff_t>(y) * stride, width, 1, radius, scratch);
        for (int x = 0; x < width; ++x)
            boxBlurLine(data + x, height, stride, radius, scratch);
    }
    cairo_surface_mark_dirty(surface);
}

}

// The time is read once, so every spinner drawn by this painter shows the same step.
Painter::Painter(cairo_t* cairo)
    : Painter(cairo, RunLoop::main().now())
{
}

Painter::Painter(cairo_t* cairo, double now)
    : m_cairo(cairo)
    , m_now(now)
{
}

void Painter::save()
{
    cairo_save(m_cairo);
}

void Painter::restore()
{
    cairo_restore(m_cairo);
}

void Painter::clipToRect(Rect rect, double cornerRadius)
{
    // Starts a fresh path so that no leftover path is intersected into the clip; cairo_clip then
    // consumes the path.
    cairo_new_path(m_cairo);
    roundedRectPath(m_cairo, rect, cornerRadius);
    cairo_clip(m_cairo);
}

void Painter::fillRect(Rect rect, const Color& color)
{
    fillRoundedRect(rect, 0, color);
}

void Painter::fillLinearGradient(Rect rect, const std::vector<Color>& colors, const std::vector<double>& locations, Point startPoint, Point endPoint)
{
    if (rect.isEmpty() || colors.empty())
        return;
    const Point from { rect.x() + startPoint.x * rect.width(), rect.y() + startPoint.y * rect.height() };
    const Point to { rect.x() + endPoint.x * rect.width(), rect.y() + endPoint.y * rect.height() };
    cairo_pattern_t* pattern = cairo_pattern_create_linear(from.x, from.y, to.x, to.y);
    // Locations are used only when there is exactly one per colour. Otherwise three colours sit at
    // 0, 0.5 and 1, and a single colour sits at 0, which with PAD fills the whole rect.
    const bool placed = locations.size() == colors.size();
    for (size_t index = 0; index < colors.size(); ++index) {
        double offset = colors.size() == 1 ? 0 : static_cast<double>(index) / static_cast<double>(colors.size() - 1);
        if (placed)
            offset = std::clamp(locations[index], 0.0, 1.0);
        const Color& color = colors[index];
        cairo_pattern_add_color_stop_rgba(pattern, offset, color.red, color.green, color.blue, color.alpha);
    }
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    // Save and restore put back the caller's source after the gradient replaces it. The pattern is
    // destroyed afterwards, since Cairo holds its own reference while the pattern is the source.
    cairo_save(m_cairo);
    cairo_new_path(m_cairo);
    cairo_rectangle(m_cairo, rect.x(), rect.y(), rect.width(), rect.height());
    cairo_set_source(m_cairo, pattern);
    cairo_fill(m_cairo);
    cairo_restore(m_cairo);
    cairo_pattern_destroy(pattern);
}

void Painter::fillRoundedRect(Rect rect, double cornerRadius, const Color& color)
{
    // Fully transparent colours and empty rects draw nothing. After a fill, the source colour
    // stays set on the context.
    if (rect.isEmpty() || color.alpha <= 0)
        return;
    cairo_new_path(m_cairo);
    roundedRectPath(m_cairo, rect, cornerRadius);
    setSource(m_cairo, color);
    cairo_fill(m_cairo);
}

void Painter::strokeRoundedRectInside(Rect rect, double cornerRadius, double lineWidth, const Color& color)
{
    if (rect.isEmpty() || lineWidth <= 0 || color.alpha <= 0)
        return;
    // Cairo strokes centred on the path, so the path is inset by half the width to keep the whole
    // line inside rect. The width is capped at half the shorter side so the inset never inverts:
    // on a 40 x 6 rect with width 10, the width becomes 3 and the path runs 1.5 in from each edge.
    lineWidth = std::min({ lineWidth, rect.width() / 2, rect.height() / 2 });
    const Rect inset = rect.insetBy(lineWidth / 2, lineWidth / 2);
    cairo_new_path(m_cairo);
    // The radius shrinks by half the width so that the stroke's outer edge follows the requested
    // corner radius.
    roundedRectPath(m_cairo, inset, std::max(0.0, cornerRadius - lineWidth / 2));
    setSource(m_cairo, color);
    cairo_set_line_width(m_cairo, lineWidth);
    cairo_stroke(m_cairo);
}

void Painter::fillLine(Point from, Point to, double lineWidth, const Color& color)
{
    if (lineWidth <= 0 || color.alpha <= 0)
        return;
    cairo_new_path(m_cairo);
    cairo_move_to(m_cairo, from.x, from.y);
    cairo_line_to(m_cairo, to.x, to.y);
    setSource(m_cairo, color);
    cairo_set_line_width(m_cairo, lineWidth);
    cairo_stroke(m_cairo);
}

void Painter::fillShadow(Rect rect, double cornerRadius, const Color& color, double blurRadius)
{
    if (rect.isEmpty() || color.alpha <= 0)
        return;
    if (blurRadius <= 0) {
        fillRoundedRect(rect, cornerRadius, color);
        return;
    }
    // Draw the shape into an alpha mask at device resolution with room for the blur, blur it,
    // and fill through it.
    const Size scale = deviceScale(m_cairo);
    // Device pixels per user unit, bounded to 0.05...8 so an extreme matrix cannot make the mask
    // vanish or grow without limit.
    double density = std::clamp(std::max(scale.width, scale.height), 0.05, 8.0);
    // The padding covers the blur's tail of three standard deviations, plus one. A blur radius of
    // 4 pads by 13, so a 100 x 50 rect needs a 126 x 76 point mask, which is 252 x 152 pixels at
    // scale 2.
    const double padding = std::ceil(3 * blurRadius) + 1;
    const double widthPoints = rect.width() + 2 * padding, heightPoints = rect.height() + 2 * padding;
    constexpr double maximumSide = 8192;
    // Density is lowered for huge shadows so that neither side of the mask exceeds 8192 pixels.
    density = std::min({ density, maximumSide / widthPoints, maximumSide / heightPoints });
    const int width = std::max(1, static_cast<int>(std::ceil(widthPoints * density)));
    const int height = std::max(1, static_cast<int>(std::ceil(heightPoints * density)));
    SurfacePointer mask(cairo_image_surface_create(CAIRO_FORMAT_A8, width, height));
    if (cairo_surface_status(mask.get()) != CAIRO_STATUS_SUCCESS)
        return;
    {
        cairo_t* shape = cairo_create(mask.get());
        cairo_scale(shape, density, density);
        roundedRectPath(shape, { padding, padding, rect.width(), rect.height() }, cornerRadius);
        cairo_set_source_rgba(shape, 0, 0, 0, 1);
        cairo_fill(shape);
        cairo_destroy(shape);
    }
    // Converts sigma from user units to mask pixels.
    gaussianBlur(mask.get(), blurRadius * density);
    // The device scale makes one mask pixel cover 1/density user units, so the mask lands back at
    // the rect's size when placed at the padded origin; the fill uses the shadow colour as the
    // source.
    cairo_surface_set_device_scale(mask.get(), density, density);
    setSource(m_cairo, color);
    cairo_mask_surface(m_cairo, mask.get(), rect.x() - padding, rect.y() - padding);
}

void Painter::drawText(const std::string& text, const TextStyle& style, Rect rect)
{
    TextLayout::draw(m_cairo, text, style, rect);
}

void Painter::drawImage(const Image& image, Rect rect)
{
    paintImage(image, rect, nullptr);
}

void Painter::drawTintedImage(const Image& image, Rect rect, const Color& tint)
{
    paintImage(image, rect, &tint);
}

void Painter::paintImage(const Image& image, Rect rect, const Color* tint)
{
    if (image.isEmpty() || rect.isEmpty())
        return;
    // Decode no larger than the picture lands on the device (a JPEG can then skip most of its
    // pixels), then let Cairo filter it to the exact size.
    const Size scale = deviceScale(m_cairo);
    // A 30 x 30 rect at scale 2 asks for a 60 x 60 bitmap.
    const Size devicePixels { std::ceil(rect.width() * scale.width), std::ceil(rect.height() * scale.height) };
    const auto bitmap = image.bitmap(devicePixels);
    // The size check guards the conversion, which reads width * height * 4 bytes from rgba.
    if (!bitmap || bitmap->width <= 0 || bitmap->height <= 0 || bitmap->rgba.size() < static_cast<size_t>(bitmap->width) * bitmap->height * 4)
        return;
    const auto surface = SurfaceCache::shared().surface(bitmap);
    if (!surface)
        return;
    PatternPointer pattern(cairo_pattern_create_for_surface(surface.get()));
    cairo_matrix_t matrix;
    // The pattern matrix maps user space to bitmap pixels, translating first and then scaling.
    // With a 60-pixel-wide bitmap on a rect at x 10 that is 30 wide, user x 25 maps to (25 - 10) *
    // 2 = pixel 30.
    cairo_matrix_init_scale(&matrix, bitmap->width / rect.width(), bitmap->height / rect.height());
    cairo_matrix_translate(&matrix, -rect.x(), -rect.y());
    cairo_pattern_set_matrix(pattern.get(), &matrix);
    cairo_pattern_set_filter(pattern.get(), CAIRO_FILTER_GOOD);
    // Edge pixels repeat outward, so the picture's border does not fade into transparency.
    cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_PAD);
    cairo_save(m_cairo);
    cairo_new_path(m_cairo);
    cairo_rectangle(m_cairo, rect.x(), rect.y(), rect.width(), rect.height());
    // For a tint the rectangle becomes a clip, because cairo_mask covers the whole clip and the
    // padded pattern would otherwise spread the picture's edge alpha beyond rect. Only the
    // pattern's alpha is used.
    if (tint) {
        cairo_clip(m_cairo);
        setSource(m_cairo, *tint);
        cairo_mask(m_cairo, pattern.get());
    } else {
        cairo_set_source(m_cairo, pattern.get());
        cairo_fill(m_cairo);
    }
    cairo_restore(m_cairo);
}

int Painter::spinnerStep(double now)
{
    // Counts spoke steps since time zero: at now 2.3, with 8 steps per second, floor(18.4) = 18
    // and fmod gives 2. Taking fmod before the cast keeps large times within range of long long.
    const double steps = std::floor(now * spinnerSpokes / spinnerPeriod);
    const auto step = static_cast<long long>(std::fmod(steps, spinnerSpokes));
    // fmod keeps the sign of a negative time, so the spoke count is added back: now -0.1 gives
    // floor(-0.8) = -1, then (-1 + 8) % 8 = 7.
    return static_cast<int>((step + spinnerSpokes) % spinnerSpokes);
}

void Painter::drawSpinner(Point center, double diameter, const Color& color, bool animating)
{
    if (diameter <= 0)
        return;
    const int head = animating ? spinnerStep(m_now) : 0;
    // For a 20-unit diameter the line is 1.8, outer 9.1 and inner 4.8. The outer end is pulled in
    // by half the line so the round cap stays inside the diameter.
    const double lineWidth = diameter * 0.09;
    const double outer = diameter / 2 - lineWidth / 2;
    const double inner = diameter * 0.24;
    cairo_save(m_cairo);
    cairo_set_line_width(m_cairo, lineWidth);
    cairo_set_line_cap(m_cairo, CAIRO_LINE_CAP_ROUND);
    for (int spoke = 0; spoke < spinnerSpokes; ++spoke) {
        // The head is brightest; the spokes it has passed fade behind it, clockwise from the top.
        const int behind = (head - spoke + spinnerSpokes) % spinnerSpokes;
        const double angle = -std::numbers::pi / 2 + spoke * 2 * std::numbers::pi / spinnerSpokes;
        const double dx = std::cos(angle), dy = std::sin(angle);
        cairo_new_path(m_cairo);
        cairo_move_to(m_cairo, center.x + dx * inner, center.y + dy * inner);
        cairo_line_to(m_cairo, center.x + dx * outer, center.y + dy * outer);
        // Opacity falls by 10% per step behind the head, so the spoke seven steps behind keeps 30%
        // of the colour's alpha.
        setSource(m_cairo, color.withAlphaComponent(color.alpha * (1 - 0.1 * behind)));
        cairo_stroke(m_cairo);
    }
    cairo_restore(m_cairo);
}

}

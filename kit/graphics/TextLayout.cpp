/*
 * Measures and draws text through Pango layouts that makeLayout builds from a TextStyle, turning
 * its line count, break mode and alignment into Pango width, height, wrap and ellipsis settings.
 * Measuring and drawing share one font map at 72 dots per inch and apply the same font options, so
 * a measured size matches what is drawn. Measuring uses a single context that is never tied to a
 * surface; drawing makes a fresh context on each call and updates it from the target cairo_t.
 */
#include "kit/graphics/TextLayout.h"

#include <pango/pangocairo.h>

#include <cmath>
#include <memory>

namespace kit {

namespace {

PangoFontMap* sharedFontMap()
{
    // Built once and never freed. The 72 dpi resolution makes Pango's sizes line up with user
    // units.
    static PangoFontMap* fontMap = [] {
        auto* created = pango_cairo_font_map_new();
        pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(created), 72);
        return created;
    }();
    return fontMap;
}

void applyFontOptions(PangoContext* context)
{
    auto* options = cairo_font_options_create();
    // With metric hinting off, advances do not snap to whole pixels, so widths do not depend on
    // the device.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(context, options);
    // Pango keeps its own copy of the options, so they can be freed at once.
    cairo_font_options_destroy(options);
}

// The context used for measuring; it is never tied to a surface.
PangoContext* measuringContext()
{
    static PangoContext* context = [] {
        auto* created = pango_font_map_create_context(sharedFontMap());
        applyFontOptions(created);
        return created;
    }();
    return context;
}

struct LayoutDeleter {
    void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};
using LayoutPointer = std::unique_ptr<PangoLayout, LayoutDeleter>;

LayoutPointer makeLayout(PangoContext* context, const std::string& text, const TextStyle& style, double maxWidth, double maxHeight)
{
    LayoutPointer layout(pango_layout_new(context));
    auto* description = pango_font_description_new();
    pango_font_description_set_family(description, style.font.family.c_str());
    // The absolute size is in Pango units: 13 points becomes 13 * 1024 = 13312.
    pango_font_description_set_absolute_size(description, style.font.pointSize * PANGO_SCALE);
    pango_font_description_set_weight(description, static_cast<PangoWeight>(TextLayout::pangoWeight(style.font.weight)));
    pango_layout_set_font_description(layout.get(), description);
    pango_font_description_free(description);
    pango_layout_set_text(layout.get(), text.c_str(), static_cast<int>(text.size()));

    PangoEllipsizeMode ellipsize = PANGO_ELLIPSIZE_NONE;
    switch (style.lineBreakMode) {
    case LineBreakMode::ByTruncatingHead:
        ellipsize = PANGO_ELLIPSIZE_START;
        break;
    case LineBreakMode::ByTruncatingTail:
        ellipsize = PANGO_ELLIPSIZE_END;
        break;
    case LineBreakMode::ByTruncatingMiddle:
        ellipsize = PANGO_ELLIPSIZE_MIDDLE;
        break;
    default:
        break;
    }
    // Every mode except character wrapping uses word-char wrapping, which breaks inside a word
    // only when that word alone is too long for a line.
    pango_layout_set_wrap(layout.get(), style.lineBreakMode == LineBreakMode::ByCharWrapping ? PANGO_WRAP_CHAR : PANGO_WRAP_WORD_CHAR);
    if (maxWidth > 0) {
        // Without a width Pango never wraps, so a single clipped line is laid out at its natural
        // width.
        if (style.numberOfLines == 1 && ellipsize == PANGO_ELLIPSIZE_NONE) {
            // One clipped line: no wrapping at all.
        } else {
            pango_layout_set_width(layout.get(), static_cast<int>(std::floor(maxWidth * PANGO_SCALE)));
        }
        // A negative height caps the line count: numberOfLines 2 with tail truncation gives -2,
        // and the second line ends in an ellipsis. A line count takes effect only together with a
        // truncating mode.
        if (style.numberOfLines >= 1 && ellipsize != PANGO_ELLIPSIZE_NONE) {
            pango_layout_set_ellipsize(layout.get(), ellipsize);
            pango_layout_set_height(layout.get(), -style.numberOfLines);
        } else if (maxHeight > 0 && ellipsize != PANGO_ELLIPSIZE_NONE) {
            // Unlimited lines cut at the height available, the last one truncated.
            pango_layout_set_ellipsize(layout.get(), ellipsize);
            pango_layout_set_height(layout.get(), static_cast<int>(std::floor(maxHeight * PANGO_SCALE)));
        }
    }

    // Natural aligns left, like Left. Justified is left-aligned with Pango's justification added.
    PangoAlignment alignment = PANGO_ALIGN_LEFT;
    if (style.alignment == TextAlignment::Center)
        alignment = PANGO_ALIGN_CENTER;
    else if (style.alignment == TextAlignment::Right)
        alignment = PANGO_ALIGN_RIGHT;
    pango_layout_set_alignment(layout.get(), alignment);
    pango_layout_set_justify(layout.get(), style.alignment == TextAlignment::Justified);
    return layout;
}

}

Size TextLayout::measure(const std::string& text, const TextStyle& style, double maxWidth)
{
    // Empty text measures 0 x 0 without building a layout.
    if (text.empty())
        return { 0, 0 };
    auto layout = makeLayout(measuringContext(), text, style, maxWidth, 0);
    PangoRectangle logical {};
    pango_layout_get_extents(layout.get(), nullptr, &logical);
    // Logical extents are in Pango units and are rounded up: 10241 units is 10.0009, which gives
    // 11.
    double width = std::ceil(static_cast<double>(logical.width) / PANGO_SCALE);
    const double height = std::ceil(static_cast<double>(logical.height) / PANGO_SCALE);
    // A single clipped line was laid out without a width and may be wider, so the width is capped
    // at the limit.
    if (maxWidth > 0)
        width = std::min(width, std::ceil(maxWidth));
    return { width, height };
}

void TextLayout::draw(cairo_t* cairo, const std::string& text, const TextStyle& style, Rect rect)
{
    if (text.empty() || rect.width() <= 0 || rect.height() <= 0)
        return;
    // A context of the shared font map tied to this surface's transformation.
    auto* context = pango_font_map_create_context(sharedFontMap());
    applyFontOptions(context);
    // Copies the cairo_t's current transformation and target into the context so that glyphs are
    // laid out for this surface.
    pango_cairo_update_context(cairo, context);
    auto layout = makeLayout(context, text, style, rect.width(), rect.height());
    // The layout holds its own reference to the context, so this one can be dropped.
    g_object_unref(context);
    PangoRectangle logical {};
    pango_layout_get_extents(layout.get(), nullptr, &logical);
    const double height = static_cast<double>(logical.height) / PANGO_SCALE;
    cairo_save(cairo);
    cairo_rectangle(cairo, rect.x(), rect.y(), rect.width(), rect.height());
    cairo_clip(cairo);
    // Centres vertically but never above the rect's top: a 16-high layout in a 30-high rect starts
    // 7 below the top. Taller text starts at the top, and the clip cuts off its bottom.
    const double y = rect.y() + std::max(0.0, (rect.height() - height) / 2);
    cairo_move_to(cairo, rect.x(), y);
    cairo_set_source_rgba(cairo, style.color.red, style.color.green, style.color.blue, style.color.alpha);
    pango_cairo_show_layout(cairo, layout.get());
    cairo_restore(cairo);
}

int TextLayout::pangoWeight(Font::Weight weight)
{
    switch (weight) {
    case Font::Weight::Regular:
        return PANGO_WEIGHT_NORMAL;
    case Font::Weight::Medium:
        return PANGO_WEIGHT_MEDIUM;
    case Font::Weight::Semibold:
        return PANGO_WEIGHT_SEMIBOLD;
    case Font::Weight::Bold:
        return PANGO_WEIGHT_BOLD;
    }
    // Reached only for values outside the four enumerators.
    return PANGO_WEIGHT_NORMAL;
}

}

/*
 * A non-interactive view, sized to its style's side length, that starts hidden and shows itself
 * while animating. Whether stopping hides it again depends on hidesWhenStopped. A style change
 * invalidates the intrinsic size, and style and color changes both report a content change. Both
 * can also be set by key.
 */
#include "kit/ui/ActivityIndicatorView.h"

#include "kit/ui/KeyValue.h"

namespace kit {

ActivityIndicatorView::ActivityIndicatorView(Style style)
    : View(Rect { 0, 0, sideLength(style), sideLength(style) })
    , m_style(style)
{
    setUserInteractionEnabled(false);
    setHidden(true);
}

// This constructor keeps the frame as given instead of sizing it from the style.
ActivityIndicatorView::ActivityIndicatorView(Rect frame)
    : View(frame)
{
    setUserInteractionEnabled(false);
    setHidden(true);
}

void ActivityIndicatorView::setStyle(Style style)
{
    m_style = style;
    invalidateIntrinsicContentSize();
    notifyChange(ViewChange::Content);
}

void ActivityIndicatorView::setColor(Color color)
{
    m_color = color;
    notifyChange(ViewChange::Content);
}

void ActivityIndicatorView::setHidesWhenStopped(bool hides)
{
    m_hidesWhenStopped = hides;
    // While animating, the view stays visible and the new setting first applies at the next stop.
    if (!m_animating)
        setHidden(hides);
}

void ActivityIndicatorView::startAnimating()
{
    m_animating = true;
    setHidden(false);
    notifyChange(ViewChange::Content);
}

void ActivityIndicatorView::stopAnimating()
{
    m_animating = false;
    if (m_hidesWhenStopped)
        setHidden(true);
    notifyChange(ViewChange::Content);
}

Size ActivityIndicatorView::intrinsicContentSize() const
{
    return { sideLength(m_style), sideLength(m_style) };
}

KeyValueResult ActivityIndicatorView::setValueForKey(std::string_view key, const std::any& value)
{
    if (key == "style") {
        // Only "medium" and "large" map to a style; any other key falls through to View.
        const auto style = enumKeyValue<Style>(value, { { "medium", Style::Medium }, { "large", Style::Large } });
        return setKeyValue(style, [&](Style style) { setStyle(style); });
    }
    if (key == "color")
        return setKeyValue(colorKeyValue(value), [&](Color color) { setColor(color); });
    return View::setValueForKey(key, value);
}

}

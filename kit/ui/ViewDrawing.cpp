// Each view type's own content, drawn with the painter in the view's own coordinates. The
// layer parts (background, corners, border, shadow) and the subviews are the painter's.
#include "kit/graphics/Image.h"
#include "kit/graphics/Painter.h"
#include "kit/ui/ActivityIndicatorView.h"
#include "kit/ui/Button.h"
#include "kit/ui/ImageView.h"
#include "kit/ui/Label.h"
#include "kit/ui/Switch.h"
#include "kit/ui/TextField.h"

#include <algorithm>

namespace kit {

namespace {

// Space between a text field's edges and its text.
constexpr double textFieldInset = 7;
constexpr double caretWidth = 2;
constexpr double switchThumbInset = 2;

Color placeholderColor()
{
    return Color::rgb(60 / 255.0, 60 / 255.0, 67 / 255.0, 0.3);
}

}

void Label::drawContent(Painter& painter) const
{
    if (m_text && !m_text->empty())
        painter.drawText(*m_text, m_style, bounds());
}

void ImageView::drawContent(Painter& painter) const
{
    if (!m_image || m_image->isEmpty())
        return;
    // The picture never spills out of its view (an aspect-filled one is cut at the bounds).
    painter.clipToRect(bounds());
    painter.drawImage(*m_image, imageRect());
}

void Button::drawContent(Painter& painter) const
{
    // Title and picture are subviews; a held button only darkens a little.
    if (isHighlighted() && isEnabled())
        painter.fillRoundedRect(bounds(), cornerRadius(), Color::black().withAlphaComponent(0.08));
}

void ActivityIndicatorView::drawContent(Painter& painter) const
{
    const Rect area = bounds();
    const double diameter = std::min({ sideLength(m_style), area.width(), area.height() });
    painter.drawSpinner({ area.midX(), area.midY() }, diameter, m_color, m_animating);
}

void TextField::drawContent(Painter& painter) const
{
    const Rect area = bounds();
    const Rect textArea { area.x() + textFieldInset, area.y(), std::max(0.0, area.width() - 2 * textFieldInset), area.height() };
    const std::string shown = shownText();
    if (!shown.empty()) {
        painter.drawText(shown, m_style, textArea);
    } else if (m_placeholder && !m_placeholder->empty()) {
        TextStyle style = m_style;
        style.color = placeholderColor();
        painter.drawText(*m_placeholder, style, textArea);
    }
    if (!m_firstResponder)
        return;
    // A steady caret after the last character (it does not blink, so pictures stay the same).
    const double textWidth = shown.empty() ? 0 : TextLayout::measure(shown, m_style, 0).width;
    const double x = std::min(textArea.x() + textWidth + 1, area.maxX() - textFieldInset);
    const double height = std::min(area.height(), m_style.font.pointSize * 1.25);
    painter.fillRect({ x, area.midY() - height / 2, caretWidth, height }, tintColor());
}

void Switch::drawContent(Painter& painter) const
{
    const Rect area { 0, 0, width, height };
    const Color track = m_on ? m_onTintColor.value_or(defaultOnTintColor()) : Color::rgb(120 / 255.0, 120 / 255.0, 128 / 255.0, 0.16);
    const Color dim = isEnabled() ? track : track.withAlphaComponent(track.alpha * 0.5);
    painter.fillRoundedRect(area, height / 2, dim);
    const double thumb = height - 2 * switchThumbInset;
    const double x = m_on ? width - switchThumbInset - thumb : switchThumbInset;
    const Rect knob { x, switchThumbInset, thumb, thumb };
    painter.fillShadow(knob, thumb / 2, Color::black().withAlphaComponent(0.15), 2);
    painter.fillRoundedRect(knob, thumb / 2, Color::whiteColor());
}

}

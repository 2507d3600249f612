/*
 * Keeps a label's optional text and its TextStyle and measures them with TextLayout. Setters that
 * can change the measured size (text, font, number of lines) also invalidate the intrinsic size;
 * colour, alignment and line-break mode only report a content change. setValueForKey maps the
 * storyboard keys to these setters and passes every other key to View.
 */
#include "kit/ui/Label.h"

#include "kit/ui/KeyValue.h"

namespace kit {

Label::Label()
    : Label(Rect {})
{
}

Label::Label(Rect frame)
    : View(frame)
{
    setUserInteractionEnabled(false);
    // The default is the 17-point system font, the same default parseFont starts from.
    m_style.font = Font::systemFont(17);
}

void Label::setText(std::optional<std::string> text)
{
    m_text = std::move(text);
    invalidateIntrinsicContentSize();
    notifyChange(ViewChange::Content);
}

void Label::setFont(Font font)
{
    m_style.font = std::move(font);
    invalidateIntrinsicContentSize();
    notifyChange(ViewChange::Content);
}

void Label::setTextColor(Color color)
{
    m_style.color = color;
    notifyChange(ViewChange::Content);
}

void Label::setTextAlignment(TextAlignment alignment)
{
    m_style.alignment = alignment;
    notifyChange(ViewChange::Content);
}

void Label::setNumberOfLines(int lines)
{
    m_style.numberOfLines = lines;
    // The line limit changes how tall wrapped text measures, so the intrinsic size must be redone.
    invalidateIntrinsicContentSize();
    notifyChange(ViewChange::Content);
}

void Label::setLineBreakMode(LineBreakMode mode)
{
    m_style.lineBreakMode = mode;
    notifyChange(ViewChange::Content);
}

Size Label::sizeThatFits(Size size) const
{
    // No text and empty text both measure zero without calling TextLayout.
    if (!m_text || m_text->empty())
        return { 0, 0 };
    return TextLayout::measure(*m_text, m_style, size.width);
}

Size Label::intrinsicContentSize() const
{
    // A zero width means no width limit, so the intrinsic size is the text laid out without
    // wrapping to a width.
    return sizeThatFits({ 0, 0 });
}

KeyValueResult Label::setValueForKey(std::string_view key, const std::any& value)
{
    if (key == "text")
        return setKeyValue(stringKeyValue(value), [&](std::string text) { setText(std::move(text)); });
    if (key == "font")
        return setKeyValue(fontKeyValue(value), [&](Font font) { setFont(std::move(font)); });
    if (key == "textColor")
        return setKeyValue(colorKeyValue(value), [&](Color color) { setTextColor(color); });
    if (key == "textAlignment") {
        const auto alignment = enumKeyValue<TextAlignment>(value, {
            { "left", TextAlignment::Left },
            { "center", TextAlignment::Center },
            { "right", TextAlignment::Right },
            { "justified", TextAlignment::Justified },
            { "natural", TextAlignment::Natural },
        });
        return setKeyValue(alignment, [&](TextAlignment alignment) { setTextAlignment(alignment); });
    }
    if (key == "numberOfLines")
        return setKeyValue(integerKeyValue(value), [&](int lines) { setNumberOfLines(lines); });
    return View::setValueForKey(key, value);
}

}

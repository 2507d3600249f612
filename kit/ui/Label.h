/*
 * Declares a read-only text view whose content is an optional string. Its font, colour, alignment,
 * line count and line-break mode live together in one TextStyle, which both measuring and drawing
 * use.
 */
#pragma once

#include "kit/graphics/TextLayout.h"
#include "kit/ui/View.h"

namespace kit {

// A read-only text. It takes no touches unless told to.
class Label : public View {
public:
    Label();
    explicit Label(Rect frame);
    static std::shared_ptr<Label> make(Rect frame = {}) { return std::make_shared<Label>(frame); }
    const char* typeName() const override { return "Label"; }
    KeyValueResult setValueForKey(std::string_view key, const std::any& value) override;
    AccessibilityRole accessibilityRole() const override { return AccessibilityRole::StaticText; }
    // Reports the stored text as it is, so a label with no text reports none.
    std::optional<std::string> displayedText() const override { return m_text; }

    const std::optional<std::string>& text() const { return m_text; }
    void setText(std::optional<std::string> text);
    const Font& font() const { return m_style.font; }
    void setFont(Font font);
    const Color& textColor() const { return m_style.color; }
    void setTextColor(Color color);
    TextAlignment textAlignment() const { return m_style.alignment; }
    void setTextAlignment(TextAlignment alignment);
    int numberOfLines() const { return m_style.numberOfLines; }
    void setNumberOfLines(int lines);
    LineBreakMode lineBreakMode() const { return m_style.lineBreakMode; }
    void setLineBreakMode(LineBreakMode mode);
    // The whole style in one value, the form TextLayout::measure takes.
    const TextStyle& textStyle() const { return m_style; }

    // The size the text needs at most `size.width` wide (a width <= 0 means unlimited).
    Size sizeThatFits(Size size) const override;
    Size intrinsicContentSize() const override;
    void drawContent(Painter& painter) const override;

private:
    // Empty means no text; it measures zero, the same as an empty string.
    std::optional<std::string> m_text;
    TextStyle m_style;
};

}

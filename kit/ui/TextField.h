#pragma once

#include "kit/graphics/TextLayout.h"
#include "kit/ui/Control.h"

#include <functional>
#include <optional>
#include <string>

namespace kit {

// A one-line editable text. The real window hosts a native text entry in its place; the
// headless backend edits the text here.
class TextField : public Control {
public:
    TextField();
    explicit TextField(Rect frame);
    const char* typeName() const override { return "TextField"; }
    AccessibilityRole accessibilityRole() const override { return AccessibilityRole::TextField; }
    // A secure field shows a bullet per character in place of its text, to the automation and
    // to assistive technologies as on screen.
    std::optional<std::string> displayedText() const override { return m_text.empty() ? m_placeholder : std::optional<std::string>(shownText()); }

    const std::string& text() const { return m_text; }
    // Sets the text as code does: no editing events.
    void setText(std::string text);
    const std::optional<std::string>& placeholder() const { return m_placeholder; }
    void setPlaceholder(std::optional<std::string> placeholder);
    const Font& font() const { return m_style.font; }
    void setFont(Font font);
    const TextStyle& textStyle() const { return m_style; }
    enum class KeyboardType { Default, URL };
    KeyboardType keyboardType { KeyboardType::Default };
    // Which letters the keyboard capitalises by itself, with the platform's values.
    enum class AutocapitalizationType { None = 0, Words = 1, Sentences = 2, AllCharacters = 3 };
    AutocapitalizationType autocapitalizationType { AutocapitalizationType::Sentences };
    // A password field: its text is never shown, only one bullet per character.
    bool isSecureTextEntry() const { return m_secureTextEntry; }
    void setSecureTextEntry(bool secure);
    // The text as drawn: the text itself, or bullets for a secure field.
    std::string shownText() const;

    // At most one field of a window is first responder: becoming it ends the other's turn,
    // and leaving the window resigns.
    bool isFirstResponder() const { return m_firstResponder; }
    bool becomeFirstResponder();
    void resignFirstResponder();
    void willMoveToWindow(Window* window) override;

    // Typing: inserts at the end, as a person typing does, and reports EditingChanged.
    void insertText(const std::string& text);
    void deleteBackward();
    // Called when the text changes by editing (also from the real window's native entry).
    void textDidChangeByEditing(std::string text);

    void touchesEnded(Point point) override;
    void drawContent(Painter& painter) const override;

private:
    std::string m_text;
    std::optional<std::string> m_placeholder;
    TextStyle m_style;
    bool m_firstResponder { false };
    bool m_secureTextEntry { false };
};

}

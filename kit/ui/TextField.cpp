/*
 * Implements a one-line editable text control. The setters store the text, placeholder, font or
 * secure flag and report a Content change. Editing (insertText, deleteBackward, and outside
 * callers) goes through textDidChangeByEditing, which is the only path that sends EditingChanged,
 * and it does so only when the text really differs. First-responder state is a flag kept in step
 * with the window through firstResponderDidChange, and it is dropped when the field leaves its
 * window. A touch that ends on the field asks it to become first responder.
 */
#include "kit/ui/TextField.h"

#include "kit/ui/Window.h"

namespace kit {

TextField::TextField()
    : TextField(Rect {})
{
}

TextField::TextField(Rect frame)
    : Control(frame)
{
    // Defaults: a 13-point system font on a single line, left-aligned and clipped rather than
    // wrapped.
    m_style.font = Font::systemFont(13);
    m_style.numberOfLines = 1;
    m_style.alignment = TextAlignment::Left;
    m_style.lineBreakMode = LineBreakMode::ByClipping;
}

void TextField::setText(std::string text)
{
    m_text = std::move(text);
    notifyChange(ViewChange::Content);
}

void TextField::setPlaceholder(std::optional<std::string> placeholder)
{
    m_placeholder = std::move(placeholder);
    notifyChange(ViewChange::Content);
}

void TextField::setFont(Font font)
{
    m_style.font = std::move(font);
    notifyChange(ViewChange::Content);
}

void TextField::setSecureTextEntry(bool secure)
{
    m_secureTextEntry = secure;
    notifyChange(ViewChange::Content);
}

std::string TextField::shownText() const
{
    if (!m_secureTextEntry)
        return m_text;
    std::string bullets;
    // Example: "é" is the bytes C3 A9. Only C3 is not of the form 10xxxxxx, so the whole character
    // gives one bullet.
    for (const char c : m_text) {
        // One bullet per UTF-8 character: count the bytes that start one.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            bullets += "\xE2\x80\xA2"; // U+2022 BULLET
    }
    return bullets;
}

bool TextField::becomeFirstResponder()
{
    // A disabled field refuses focus and reports false, and the window is not told.
    if (!isEnabled())
        return false;
    // Already first responder: success is reported without telling the window again.
    if (m_firstResponder)
        return true;
    m_firstResponder = true;
    // The window's previous first responder stops taking typing.
    if (auto* window = this->window())
        window->firstResponderDidChange(*this, true);
    notifyChange(ViewChange::Appearance);
    return true;
}

void TextField::resignFirstResponder()
{
    // Resigning twice is a no-op, so the window hears about each change only once.
    if (!m_firstResponder)
        return;
    m_firstResponder = false;
    if (auto* window = this->window())
        window->firstResponderDidChange(*this, false);
    notifyChange(ViewChange::Appearance);
}

void TextField::willMoveToWindow(Window* window)
{
    Control::willMoveToWindow(window);
    if (!m_firstResponder)
        return;
    // A field that leaves its window takes no more typing; one that comes into a window as
    // first responder ends the turn of that window's field.
    if (window) {
        window->firstResponderDidChange(*this, true);
        return;
    }
    // Leaving for no window clears the flag directly instead of calling resignFirstResponder, so
    // no window is notified.
    m_firstResponder = false;
    notifyChange(ViewChange::Appearance);
}

void TextField::insertText(const std::string& text)
{
    // There is no cursor, so typed text always goes at the end. For example, "ab" plus "c" gives
    // "abc".
    textDidChangeByEditing(m_text + text);
}

void TextField::deleteBackward()
{
    if (m_text.empty())
        return;
    // Remove one UTF-8 character.
    size_t end = m_text.size() - 1;
    // Steps back over continuation bytes. For "aé" (61 C3 A9), end starts at 2, moves to 1 and
    // stops on C3, so substr keeps "a". If every byte is a continuation byte, the loop stops at 0
    // and the whole text goes.
    while (end > 0 && (static_cast<unsigned char>(m_text[end]) & 0xC0) == 0x80)
        --end;
    textDidChangeByEditing(m_text.substr(0, end));
}

void TextField::textDidChangeByEditing(std::string text)
{
    // An edit that changes nothing, such as inserting "", sends no notification and no
    // EditingChanged event.
    if (text == m_text)
        return;
    m_text = std::move(text);
    notifyChange(ViewChange::Content);
    sendActionsForControlEvents(ControlEvents::EditingChanged);
}

void TextField::touchesEnded(Point point)
{
    Control::touchesEnded(point);
    // Focus is taken after the base handling. For a disabled field becomeFirstResponder does
    // nothing.
    becomeFirstResponder();
}

}

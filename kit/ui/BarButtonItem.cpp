/*
 * Describes a bar button: its title, picture, enabled state, tint and accessibility texts, set
 * from code or from nib keys through setValueForKey. Once a bar hands it a button with
 * setShownButton, every later change is copied onto that button. trigger calls the action function
 * with the item as sender. setTargetAction builds an action that looks up the target's method by
 * selector at each trigger.
 */
#include "kit/ui/BarButtonItem.h"

#include "kit/ui/Button.h"
#include "kit/ui/KeyValue.h"

namespace kit {

BarButtonItem::BarButtonItem(std::string title, ActionFunction action)
    : m_title(std::move(title))
    , m_action(std::move(action))
{
}

BarButtonItem::BarButtonItem(std::shared_ptr<Image> image, ActionFunction action)
    : m_image(std::move(image))
    , m_action(std::move(action))
{
}

std::shared_ptr<BarButtonItem> BarButtonItem::flexibleSpace()
{
    // A flexible space has no title, picture or action.
    auto item = std::make_shared<BarButtonItem>();
    item->m_flexibleSpace = true;
    return item;
}

KeyValueResult BarButtonItem::setValueForKey(std::string_view key, const std::any& value)
{
    // Each known key converts the value and calls the matching setter, so nib values reach a shown
    // button just as calls from code do.
    if (key == "title")
        return setKeyValue(stringKeyValue(value), [this](std::string title) { setTitle(std::move(title)); });
    if (key == "image")
        return setKeyValue(imageKeyValue(value), [this](std::shared_ptr<Image> image) { setImage(std::move(image)); });
    if (key == "enabled")
        return setKeyValue(booleanKeyValue(value), [this](bool enabled) { setEnabled(enabled); });
    if (key == "accessibilityIdentifier")
        return setKeyValue(stringKeyValue(value), [this](std::string identifier) { accessibilityIdentifier = std::move(identifier); });
    if (key == "accessibilityLabel")
        return setKeyValue(stringKeyValue(value), [this](std::string label) { accessibilityLabel = std::move(label); });
    if (key == "tintColor")
        return setKeyValue(colorKeyValue(value), [this](Color color) { tintColor = color; });
    if (key == "systemItem") {
        const auto name = stringKeyValue(value);
        // Only "flexibleSpace" is accepted; any other name gives InvalidValue.
        if (name != "flexibleSpace")
            return KeyValueResult::InvalidValue;
        m_flexibleSpace = true;
        return KeyValueResult::Set;
    }
    // Keys not listed here go to Object's handling.
    return Object::setValueForKey(key, value);
}

void BarButtonItem::setTargetAction(std::weak_ptr<Object> target, std::string selector)
{
    m_action = [target = std::move(target), selector = std::move(selector)](const std::shared_ptr<Object>& sender) {
        auto strongTarget = target.lock();
        // If the target has gone away, the trigger does nothing; the same holds when it has no
        // method for the selector.
        if (!strongTarget)
            return;
        if (auto action = strongTarget->actionForSelector(selector))
            action(sender);
    };
}

BarButtonItem::BarButtonItem(std::shared_ptr<View> customView)
    : m_customView(std::move(customView))
{
}

void BarButtonItem::setTitle(std::string title)
{
    m_title = std::move(title);
    updateShownButton();
}

void BarButtonItem::setImage(std::shared_ptr<Image> image)
{
    m_image = std::move(image);
    updateShownButton();
}

void BarButtonItem::setEnabled(bool enabled)
{
    m_enabled = enabled;
    updateShownButton();
}

void BarButtonItem::setShownButton(const std::shared_ptr<Button>& button)
{
    m_shownButton = button;
    updateShownButton();
}

std::shared_ptr<View> BarButtonItem::shownView() const
{
    // A custom view is preferred to the button; the button is null once its bar has released it.
    if (m_customView)
        return m_customView;
    return m_shownButton.lock();
}

void BarButtonItem::updateShownButton()
{
    auto button = m_shownButton.lock();
    // Until a bar shows the item, the setters only store their values.
    if (!button)
        return;
    // An empty title is passed as no title, which leaves a picture-only button.
    button->setTitle(m_title.empty() ? std::nullopt : std::optional<std::string>(m_title));
    button->setImage(m_image);
    button->setEnabled(m_enabled);
    // Tint is applied only when set, so an item without one leaves the button's own tint
    // unchanged.
    if (tintColor)
        button->setTintColor(tintColor);
    button->setAccessibilityIdentifier(accessibilityIdentifier);
    // Its label, else its title: never the identifier, which is for scripts, not people.
    button->setAccessibilityLabel(accessibilityLabel);
    // A new title or picture can change the button's width.
    if (auto bar = button->superview())
        bar->setNeedsLayout();
}

void BarButtonItem::trigger()
{
    // A disabled item, or one without an action, ignores the trigger.
    if (m_enabled && m_action)
        m_action(shared_from_this());
}

}

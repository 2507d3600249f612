#pragma once

#include "kit/graphics/Color.h"
#include "kit/ui/Object.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kit {

class Button;
class Image;
class View;

// A button in a navigation bar or toolbar.
class BarButtonItem : public Object {
public:
    using ActionFunction = std::function<void(const std::shared_ptr<Object>& sender)>;

    // An item with neither title nor picture, as a nib makes it before its keys are set.
    BarButtonItem() = default;
    BarButtonItem(std::string title, ActionFunction action);
    BarButtonItem(std::shared_ptr<Image> image, ActionFunction action);
    // Space that takes an equal share of what a toolbar has left.
    static std::shared_ptr<BarButtonItem> flexibleSpace();
    bool isFlexibleSpace() const { return m_flexibleSpace; }

    // Nib keys: "title", "image", "enabled", "accessibilityIdentifier", "accessibilityLabel",
    // "tintColor", "systemItem" ("flexibleSpace").
    KeyValueResult setValueForKey(std::string_view key, const std::any& value) override;

    // An item that shows `customView` itself, at the view's own size (its frame, after its
    // size rules). It has no action of its own.
    explicit BarButtonItem(std::shared_ptr<View> customView);

    // Changes reach the button that shows the item, if any.
    const std::string& title() const { return m_title; }
    void setTitle(std::string title);
    const std::shared_ptr<Image>& image() const { return m_image; }
    void setImage(std::shared_ptr<Image> image);
    const std::shared_ptr<View>& customView() const { return m_customView; }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    std::optional<Color> tintColor;
    std::optional<std::string> accessibilityIdentifier;
    // What screen readers call the button; a picture-only item needs one ("Back", "Share").
    std::optional<std::string> accessibilityLabel;
    void trigger();
    void setAction(ActionFunction action) { m_action = std::move(action); }
    // The target's method for `selector`, looked up when the item is triggered; the target is
    // held weakly.
    void setTargetAction(std::weak_ptr<Object> target, std::string selector);

    // The bar that shows the item owns its button; the item follows it weakly and keeps it
    // up to date from here on.
    void setShownButton(const std::shared_ptr<Button>& button);
    // The view a bar shows for the item (its custom view or its button); null while none does.
    std::shared_ptr<View> shownView() const;

private:
    void updateShownButton();

    std::weak_ptr<Button> m_shownButton;
    std::shared_ptr<View> m_customView;
    std::string m_title;
    std::shared_ptr<Image> m_image;
    ActionFunction m_action;
    bool m_enabled { true };
    bool m_flexibleSpace { false };
};

}

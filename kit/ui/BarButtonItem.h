#pragma once

#include "kit/graphics/Color.h"
#include "kit/ui/Object.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kit {

class Image;

// A button in a navigation bar or toolbar.
class BarButtonItem : public Object {
public:
    using ActionFunction = std::function<void(const std::shared_ptr<Object>& sender)>;

    BarButtonItem(std::string title, ActionFunction action);
    BarButtonItem(std::shared_ptr<Image> image, ActionFunction action);

    const std::string& title() const { return m_title; }
    const std::shared_ptr<Image>& image() const { return m_image; }
    void setImage(std::shared_ptr<Image> image) { m_image = std::move(image); }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    std::optional<Color> tintColor;
    std::optional<std::string> accessibilityIdentifier;
    void trigger();

private:
    std::string m_title;
    std::shared_ptr<Image> m_image;
    ActionFunction m_action;
    bool m_enabled { true };
};

}

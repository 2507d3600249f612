#pragma once

#include "kit/ui/Control.h"

#include <memory>
#include <optional>
#include <string>

namespace kit {

class Image;
class ImageView;
class Label;
class Menu;

// A tappable control with a title and an optional picture side by side.
class Button : public Control {
public:
    enum class Type { Custom, System };

    explicit Button(Type type = Type::System);
    explicit Button(Rect frame, Type type = Type::System);
    static std::shared_ptr<Button> make(Rect frame = {}, Type type = Type::System) { return std::make_shared<Button>(frame, type); }
    const char* typeName() const override { return "Button"; }
    KeyValueResult setValueForKey(std::string_view key, const std::any& value) override;
    AccessibilityRole accessibilityRole() const override { return AccessibilityRole::Button; }
    std::optional<std::string> displayedText() const override;
    // A button is one element to screen readers: its title or label, not its parts.
    bool accessibilityElementsHidden() const override { return true; }

    const std::optional<std::string>& title() const { return m_title; }
    void setTitle(std::optional<std::string> title);
    const std::shared_ptr<Image>& image() const { return m_image; }
    void setImage(std::shared_ptr<Image> image);
    std::optional<Color> titleColor() const { return m_titleColor; }
    void setTitleColor(std::optional<Color> color);

    // A menu the button shows; with showsMenuAsPrimaryAction a tap opens it instead of
    // sending the button's actions.
    const std::shared_ptr<Menu>& menu() const { return m_menu; }
    void setMenu(std::shared_ptr<Menu> menu) { m_menu = std::move(menu); }
    bool showsMenuAsPrimaryAction() const { return m_showsMenuAsPrimaryAction; }
    void setShowsMenuAsPrimaryAction(bool shows) { m_showsMenuAsPrimaryAction = shows; }

    // The views the button lays out. The image view exists once the button is made.
    std::shared_ptr<Label> titleLabel() const { return m_titleLabel; }
    std::shared_ptr<ImageView> imageView() const { return m_imageView; }

    EdgeInsets contentEdgeInsets() const { return m_contentEdgeInsets; }
    void setContentEdgeInsets(EdgeInsets insets);
    EdgeInsets imageEdgeInsets() const { return m_imageEdgeInsets; }
    void setImageEdgeInsets(EdgeInsets insets);
    EdgeInsets titleEdgeInsets() const { return m_titleEdgeInsets; }
    void setTitleEdgeInsets(EdgeInsets insets);

    void setEnabled(bool enabled) override;
    void layoutSubviews() override;
    Size sizeThatFits(Size size) const override;
    Size intrinsicContentSize() const override;
    void drawContent(Painter& painter) const override;

protected:
    bool performPrimaryAction() override;

private:
    void updateAppearance();

    Type m_type { Type::System };
    std::optional<std::string> m_title;
    std::shared_ptr<Image> m_image;
    std::optional<Color> m_titleColor;
    std::shared_ptr<Label> m_titleLabel;
    std::shared_ptr<ImageView> m_imageView;
    EdgeInsets m_contentEdgeInsets;
    EdgeInsets m_imageEdgeInsets;
    EdgeInsets m_titleEdgeInsets;
    bool m_subviewsAdded { false };
    std::shared_ptr<Menu> m_menu;
    bool m_showsMenuAsPrimaryAction { false };
};

}

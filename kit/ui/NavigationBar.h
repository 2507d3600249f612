#pragma once

#include "kit/graphics/Font.h"
#include "kit/ui/View.h"

#include <memory>
#include <vector>

namespace kit {

class Button;
class Label;
struct NavigationItem;

// The bar at the top of a navigation controller: the top controller's title in the middle,
// its bar buttons at the sides.
class NavigationBar : public View {
public:
    static constexpr double height = 44;

    NavigationBar();
    const char* typeName() const override { return "NavigationBar"; }

    void setItem(const NavigationItem* item);
    std::optional<Color> titleColor;
    std::optional<Font> titleFont;
    std::optional<Color> barTintColor;
    // Applies the appearance set above.
    void updateAppearance();

    void layoutSubviews() override;

private:
    std::shared_ptr<Label> m_titleLabel;
    std::vector<std::shared_ptr<Button>> m_leftButtons;
    std::vector<std::shared_ptr<Button>> m_rightButtons;
};

}

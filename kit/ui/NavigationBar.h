#pragma once

#include "kit/graphics/Font.h"
#include "kit/ui/NavigationBarAppearance.h"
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

    // The bar's look in its standard state, when it meets the edge of scrolled content, and in
    // compact height. The bar shows the standard appearance (this bar is never compact and
    // never at a scroll edge of its own); the others are kept for the app to read back.
    const std::optional<NavigationBarAppearance>& standardAppearance() const { return m_standardAppearance; }
    void setStandardAppearance(std::optional<NavigationBarAppearance> appearance);
    const std::optional<NavigationBarAppearance>& scrollEdgeAppearance() const { return m_scrollEdgeAppearance; }
    void setScrollEdgeAppearance(std::optional<NavigationBarAppearance> appearance) { m_scrollEdgeAppearance = std::move(appearance); }
    const std::optional<NavigationBarAppearance>& compactAppearance() const { return m_compactAppearance; }
    void setCompactAppearance(std::optional<NavigationBarAppearance> appearance) { m_compactAppearance = std::move(appearance); }
    // The hairline at the bottom edge.
    const std::shared_ptr<View>& shadowView() const { return m_shadowView; }

    void layoutSubviews() override;

private:
    std::shared_ptr<Label> m_titleLabel;
    std::shared_ptr<View> m_shadowView;
    // A button per item, or the item's custom view.
    std::vector<std::shared_ptr<View>> m_leftViews;
    std::vector<std::shared_ptr<View>> m_rightViews;
    std::optional<NavigationBarAppearance> m_standardAppearance;
    std::optional<NavigationBarAppearance> m_scrollEdgeAppearance;
    std::optional<NavigationBarAppearance> m_compactAppearance;
};

}

#pragma once

#include "kit/ui/View.h"

#include <memory>
#include <vector>

namespace kit {

class BarButtonItem;
class Button;

// A bar of bar button items, usually at the bottom edge. Each item is shown by a button of the
// toolbar's own; flexible spaces share what width is left.
class Toolbar : public View {
public:
    static constexpr double itemWidth = 44;

    Toolbar();
    explicit Toolbar(Rect frame);
    const char* typeName() const override { return "Toolbar"; }

    const std::vector<std::shared_ptr<BarButtonItem>>& items() const { return m_items; }
    void setItems(std::vector<std::shared_ptr<BarButtonItem>> items);

    void layoutSubviews() override;
    void drawContent(Painter& painter) const override;

private:
    std::vector<std::shared_ptr<BarButtonItem>> m_items;
    // One per item; null for a flexible space.
    std::vector<std::shared_ptr<Button>> m_buttons;
};

}

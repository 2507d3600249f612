/*
 * Shows a toolbar's bar button items as a row of buttons it creates itself. setItems tears down
 * the old buttons and builds one Button per item, keeping a null slot for each flexible space,
 * then asks for layout. layoutSubviews gives each button a fixed itemWidth and 8-point side
 * insets. Leftover width goes to the flexible-space slots, or is spread as equal gaps between
 * buttons when there are none.
 */
#include "kit/ui/Toolbar.h"

#include "kit/graphics/Painter.h"
#include "kit/ui/BarButtonItem.h"
#include "kit/ui/Button.h"

namespace kit {

Toolbar::Toolbar()
    : Toolbar(Rect { 0, 0, 390, 44 })
{
}

Toolbar::Toolbar(Rect frame)
    : View(frame)
{
    setBackgroundColor(Color::systemBackground());
    setAccessibilityRole(AccessibilityRole::Group);
}

void Toolbar::setItems(std::vector<std::shared_ptr<BarButtonItem>> items)
{
    // Null slots stand for flexible spaces and have no view to remove.
    for (auto& button : m_buttons) {
        if (button)
            button->removeFromSuperview();
    }
    m_buttons.clear();
    m_items = std::move(items);
    for (const auto& item : m_items) {
        if (item->isFlexibleSpace()) {
            m_buttons.push_back(nullptr);
            continue;
        }
        auto button = Button::make();
        // The item is told which button now shows it.
        item->setShownButton(button);
        // The item is captured weakly, so the button's target does not keep it alive. Once the
        // item is gone, a tap does nothing.
        std::weak_ptr<BarButtonItem> weakItem = item;
        button->addTarget([weakItem](const std::shared_ptr<Object>&) {
            if (auto item = weakItem.lock())
                item->trigger();
        }, ControlEvents::TouchUpInside);
        addSubview(button);
        m_buttons.push_back(button);
    }
    setNeedsLayout();
}

void Toolbar::layoutSubviews()
{
    View::layoutSubviews();
    const double side = 8;
    // Buttons are never taller than 44, even in a taller bar.
    const double height = std::min(bounds().height(), 44.0);
    size_t spaces = 0;
    double fixed = 0;
    for (const auto& button : m_buttons) {
        if (button)
            fixed += itemWidth;
        else
            ++spaces;
    }
    // Example: width 390 with three buttons and no spaces gives fixed 132 and left 390-16-132=242,
    // so gap is 121. The buttons sit at x 8, 173 and 338, and the last one ends at 382. Left is
    // clamped to 0 when the buttons overflow.
    const double left = std::max(0.0, bounds().width() - 2 * side - fixed);
    // Without flexible spaces the items spread evenly.
    const double gap = spaces ? left / static_cast<double>(spaces) : (m_buttons.size() > 1 ? left / static_cast<double>(m_buttons.size() - 1) : 0);
    double x = side;
    for (const auto& button : m_buttons) {
        if (!button) {
            x += gap;
            continue;
        }
        button->setFrame({ x, 0, itemWidth, height });
        // With flexible spaces the buttons sit side by side, and only the null slots advance x by
        // gap.
        x += itemWidth + (spaces ? 0 : gap);
    }
}

void Toolbar::drawContent(Painter& painter) const
{
    // Draws a half-point separator line along the top edge.
    painter.fillRect({ 0, 0, bounds().width(), 0.5 }, Color::separator());
}

}

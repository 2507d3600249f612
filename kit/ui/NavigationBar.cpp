/*
 * Builds and lays out a navigation bar: a centred title label, one view per bar button item on
 * each side, and a bottom hairline view. setItem rebuilds the side views from a NavigationItem and
 * asks for layout. layoutSubviews then packs the left views from the left edge and the right views
 * from the right edge, and centres the title between whichever side reaches further in. Two routes
 * write the bar's look: updateAppearance applies the optional tint, title colour and font, while
 * setStandardAppearance applies a NavigationBarAppearance and shows or hides the hairline by its
 * shadow colour.
 */
#include "kit/ui/NavigationBar.h"

#include "kit/ui/BarButtonItem.h"
#include "kit/ui/Button.h"
#include "kit/ui/Label.h"
#include "kit/ui/ViewController.h"

#include <algorithm>

namespace kit {

namespace {

// Thickness of the bottom hairline, which is laid out flush with the bar's bottom edge.
constexpr double hairlineWidth = 0.5;

}

NavigationBar::NavigationBar()
    : View(Rect { 0, 0, 390, height })
    , m_titleLabel(std::make_shared<Label>())
    , m_shadowView(View::make())
{
    setBackgroundColor(Color::systemBackground());
    m_titleLabel->setFont(Font::systemFont(17, Font::Weight::Semibold));
    m_titleLabel->setTextAlignment(TextAlignment::Center);
    addSubview(m_titleLabel);
    // The hairline starts hidden and lets touches through; only setStandardAppearance with a
    // shadow colour shows it.
    m_shadowView->setHidden(true);
    m_shadowView->setUserInteractionEnabled(false);
    addSubview(m_shadowView);
}

void NavigationBar::setItem(const NavigationItem* item)
{
    // Old side views leave the bar before the lists are cleared, so a rebuild leaves no earlier
    // buttons behind as subviews.
    for (auto& view : m_leftViews)
        view->removeFromSuperview();
    for (auto& view : m_rightViews)
        view->removeFromSuperview();
    m_leftViews.clear();
    m_rightViews.clear();
    // A null item and an empty title both clear the label rather than show an empty string.
    m_titleLabel->setText(item && !item->title.empty() ? std::optional<std::string>(item->title) : std::nullopt);
    if (!item)
        return;
    auto makeViews = [&](const std::vector<std::shared_ptr<BarButtonItem>>& items, std::vector<std::shared_ptr<View>>& views) {
        for (const auto& barItem : items) {
            // A custom view is added as it is: no button is made and no handler is attached to it.
            if (auto custom = barItem->customView()) {
                addSubview(custom);
                views.push_back(custom);
                continue;
            }
            auto button = Button::make();
            barItem->setShownButton(button);
            // The target captures only a weak reference to the item, so the button does not keep
            // the item alive; a tap after the item is gone does nothing.
            std::weak_ptr<BarButtonItem> weakItem = barItem;
            button->addTarget([weakItem](const std::shared_ptr<Object>&) {
                if (auto item = weakItem.lock())
                    item->trigger();
            }, ControlEvents::TouchUpInside);
            addSubview(button);
            views.push_back(button);
        }
    };
    makeViews(item->leftBarButtonItems, m_leftViews);
    makeViews(item->rightBarButtonItems, m_rightViews);
    // Side views added above would otherwise sit over the hairline.
    bringSubviewToFront(m_shadowView);
    setNeedsLayout();
}

void NavigationBar::updateAppearance()
{
    // Each optional is applied only when set; unsetting one later leaves the look it produced in
    // place.
    if (barTintColor)
        setBackgroundColor(barTintColor);
    if (titleColor)
        m_titleLabel->setTextColor(*titleColor);
    if (titleFont)
        m_titleLabel->setFont(*titleFont);
}

void NavigationBar::setStandardAppearance(std::optional<NavigationBarAppearance> appearance)
{
    m_standardAppearance = std::move(appearance);
    if (!m_standardAppearance) {
        // With no appearance, the background falls back to barTintColor, else the system
        // background, and the hairline hides.
        setBackgroundColor(barTintColor.value_or(Color::systemBackground()));
        m_shadowView->setHidden(true);
        return;
    }
    setBackgroundColor(m_standardAppearance->resolvedBackgroundColor());
    m_shadowView->setBackgroundColor(m_standardAppearance->shadowColor);
    m_shadowView->setHidden(!m_standardAppearance->shadowColor);
}

void NavigationBar::layoutSubviews()
{
    View::layoutSubviews();
    // The bar's content sits in the bottom `height` points; any extra height above it (the
    // safe-area top the navigation controller adds) becomes `top`. For example, bounds height 91
    // gives top 47.
    const double top = bounds().height() - height;
    const double side = 8;
    // A custom view keeps its own size and sits in the middle of the bar's height.
    auto place = [&](View& view, double x, double width) {
        // Buttons take the full bar height; other views keep their own height, capped at the
        // bar's.
        if (dynamic_cast<Button*>(&view)) {
            view.setFrame({ x, top, width, height });
            return;
        }
        const double viewHeight = std::min(view.frame().height(), height);
        view.setFrame({ x, top + (height - viewHeight) / 2, width, viewHeight });
    };
    auto widthOf = [](const View& view) {
        // A button is at least 44 points wide, however short its title.
        if (dynamic_cast<const Button*>(&view))
            return std::max(view.sizeThatFits({}).width, 44.0);
        return view.frame().width();
    };
    double left = side;
    for (auto& view : m_leftViews) {
        const double width = widthOf(*view);
        place(*view, left, width);
        // Neighbouring items are 4 points apart.
        left += width + 4;
    }
    double right = bounds().width() - side;
    for (auto& view : m_rightViews) {
        const double width = widthOf(*view);
        // Right views are placed right to left, so the first item in the list is the outermost.
        right -= width;
        place(*view, right, width);
        right -= 4;
    }
    // The title keeps equal insets from both edges, set by the side that reaches further in. For
    // example, with width 390, left ending at 100 and right at 350, the inset is max(100, 40) =
    // 100, so the title spans x 100 with width 190.
    const double inset = std::max(left, bounds().width() - right);
    // When the side items overlap, the width is clamped to 0 instead of going negative.
    m_titleLabel->setFrame({ inset, top, std::max(0.0, bounds().width() - 2 * inset), height });
    m_shadowView->setFrame({ 0, bounds().height() - hairlineWidth, bounds().width(), hairlineWidth });
}

}

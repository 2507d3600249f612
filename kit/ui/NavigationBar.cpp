#include "kit/ui/NavigationBar.h"

#include "kit/ui/BarButtonItem.h"
#include "kit/ui/Button.h"
#include "kit/ui/Label.h"
#include "kit/ui/ViewController.h"

namespace kit {

NavigationBar::NavigationBar()
    : View(Rect { 0, 0, 390, height })
    , m_titleLabel(std::make_shared<Label>())
{
    setBackgroundColor(Color::systemBackground());
    m_titleLabel->setFont(Font::systemFont(17, Font::Weight::Semibold));
    m_titleLabel->setTextAlignment(TextAlignment::Center);
    addSubview(m_titleLabel);
}

void NavigationBar::setItem(const NavigationItem* item)
{
    for (auto& button : m_leftButtons)
        button->removeFromSuperview();
    for (auto& button : m_rightButtons)
        button->removeFromSuperview();
    m_leftButtons.clear();
    m_rightButtons.clear();
    m_titleLabel->setText(item && !item->title.empty() ? std::optional<std::string>(item->title) : std::nullopt);
    if (!item)
        return;
    auto makeButtons = [&](const std::vector<std::shared_ptr<BarButtonItem>>& items, std::vector<std::shared_ptr<Button>>& buttons) {
        for (const auto& barItem : items) {
            auto button = Button::make();
            barItem->setShownButton(button);
            std::weak_ptr<BarButtonItem> weakItem = barItem;
            button->addTarget([weakItem](const std::shared_ptr<Object>&) {
                if (auto item = weakItem.lock())
                    item->trigger();
            }, ControlEvents::TouchUpInside);
            addSubview(button);
            buttons.push_back(button);
        }
    };
    makeButtons(item->leftBarButtonItems, m_leftButtons);
    makeButtons(item->rightBarButtonItems, m_rightButtons);
    setNeedsLayout();
}

void NavigationBar::updateAppearance()
{
    if (barTintColor)
        setBackgroundColor(barTintColor);
    if (titleColor)
        m_titleLabel->setTextColor(*titleColor);
    if (titleFont)
        m_titleLabel->setFont(*titleFont);
}

void NavigationBar::layoutSubviews()
{
    View::layoutSubviews();
    const double top = bounds().height() - height;
    const double side = 8;
    double left = side;
    for (auto& button : m_leftButtons) {
        const Size size = button->sizeThatFits({});
        const double width = std::max(size.width, 44.0);
        button->setFrame({ left, top, width, height });
        left += width + 4;
    }
    double right = bounds().width() - side;
    for (auto& button : m_rightButtons) {
        const Size size = button->sizeThatFits({});
        const double width = std::max(size.width, 44.0);
        right -= width;
        button->setFrame({ right, top, width, height });
        right -= 4;
    }
    const double inset = std::max(left, bounds().width() - right);
    m_titleLabel->setFrame({ inset, top, std::max(0.0, bounds().width() - 2 * inset), height });
}

}

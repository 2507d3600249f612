#include "kit/ui/TableViewCell.h"

#include "kit/ui/Button.h"
#include "kit/ui/KeyValue.h"

namespace kit {

namespace {

constexpr double separatorThickness = 0.5;

Color defaultSelectionColor()
{
    return Color::rgb(209 / 255.0, 209 / 255.0, 214 / 255.0);
}

}

TableViewCell::TableViewCell()
    : TableViewCell(CellStyle::Default, std::nullopt)
{
}

TableViewCell::TableViewCell(CellStyle style, std::optional<std::string> reuseIdentifier)
    : View(Rect { 0, 0, 320, 44 })
    , m_contentView(std::make_shared<View>(Rect { 0, 0, 320, 44 }))
    , m_separatorView(std::make_shared<View>())
    , m_reuseIdentifier(std::move(reuseIdentifier))
    , m_cellStyle(style)
{
    m_contentView->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    addSubview(m_contentView);
    m_separatorView->setBackgroundColor(Color::separator());
    m_separatorView->setUserInteractionEnabled(false);
    addSubview(m_separatorView);
}

TableViewCell::~TableViewCell() = default;

void TableViewCell::setSelectionStyle(SelectionStyle style)
{
    m_selectionStyle = style;
    updateSelectedBackground();
}

void TableViewCell::setSelectedBackgroundView(std::shared_ptr<View> view)
{
    if (view == m_selectedBackgroundView)
        return;
    m_selectedBackgroundView = std::move(view);
    updateSelectedBackground();
}

void TableViewCell::setSelected(bool selected, bool)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    updateSelectedBackground();
}

void TableViewCell::setHighlighted(bool highlighted, bool)
{
    if (m_highlighted == highlighted)
        return;
    m_highlighted = highlighted;
    updateSelectedBackground();
}

void TableViewCell::setSeparatorInset(EdgeInsets inset)
{
    m_separatorInset = inset;
    setNeedsLayout();
}

void TableViewCell::prepareForReuse()
{
    setHighlighted(false, false);
    setSelected(false, false);
}

void TableViewCell::updateSelectedBackground()
{
    std::shared_ptr<View> wanted;
    if ((m_selected || m_highlighted) && m_selectionStyle != SelectionStyle::None) {
        wanted = m_selectedBackgroundView;
        if (!wanted) {
            if (!m_defaultSelectedBackgroundView) {
                m_defaultSelectedBackgroundView = std::make_shared<View>();
                m_defaultSelectedBackgroundView->setBackgroundColor(defaultSelectionColor());
            }
            wanted = m_defaultSelectedBackgroundView;
        }
    }
    if (wanted == m_shownBackgroundView)
        return;
    if (m_shownBackgroundView)
        m_shownBackgroundView->removeFromSuperview();
    m_shownBackgroundView = wanted;
    if (wanted) {
        // Behind the content view, over the cell's own background.
        wanted->setFrame({ -m_swipeOffset, 0, bounds().width(), bounds().height() });
        wanted->setUserInteractionEnabled(false);
        insertSubview(wanted, 0);
    }
}

void TableViewCell::setTableSeparator(bool visible, Color color, EdgeInsets inset)
{
    m_tableSeparatorInset = inset;
    m_separatorView->setBackgroundColor(color);
    m_separatorView->setHidden(!visible);
    setNeedsLayout();
}

std::shared_ptr<Button> TableViewCell::deleteButton() const
{
    return m_swipeOffset > 0 ? m_deleteButton : nullptr;
}

void TableViewCell::setSwipeOffset(double offset, std::function<void()> onDelete)
{
    m_swipeOffset = std::max(0.0, offset);
    if (m_swipeOffset > 0) {
        if (!m_deleteButton) {
            m_deleteButton = std::make_shared<Button>(Button::Type::Custom);
            m_deleteButton->setTitle("Delete");
            m_deleteButton->setAccessibilityLabel("Delete");
            m_deleteButton->setTitleColor(Color::whiteColor());
            m_deleteButton->setBackgroundColor(Color::systemRed());
        }
        m_deleteButton->removeAllTargets();
        if (onDelete) {
            m_deleteButton->addTarget([onDelete = std::move(onDelete)](const std::shared_ptr<Object>&) { onDelete(); }, ControlEvents::TouchUpInside);
        }
        if (m_deleteButton->superview().get() != this) {
            // It comes out of the cell's right edge.
            performWithoutAnimation([&] {
                m_deleteButton->setFrame({ bounds().width(), 0, 0, bounds().height() });
                addSubview(m_deleteButton);
            });
        }
    } else if (m_deleteButton) {
        m_deleteButton->removeFromSuperview();
        m_deleteButton->removeAllTargets();
    }
    setNeedsLayout();
    layoutIfNeeded();
}

void TableViewCell::layoutSubviews()
{
    View::layoutSubviews();
    const double width = bounds().width();
    const double height = bounds().height();
    m_contentView->setFrame({ -m_swipeOffset, 0, width, height });
    if (m_shownBackgroundView)
        m_shownBackgroundView->setFrame({ -m_swipeOffset, 0, width, height });
    const EdgeInsets inset = separatorInset();
    m_separatorView->setFrame({ inset.left - m_swipeOffset, height - separatorThickness, std::max(0.0, width - inset.left - inset.right), separatorThickness });
    if (m_swipeOffset > 0 && m_deleteButton)
        m_deleteButton->setFrame({ width - m_swipeOffset, 0, m_swipeOffset, height });
    // The separator and the delete button stay over the content.
    auto keepOnTop = [this](const std::shared_ptr<View>& view) {
        if (subviews().back() != view)
            bringSubviewToFront(view);
    };
    keepOnTop(m_separatorView);
    if (m_swipeOffset > 0 && m_deleteButton)
        keepOnTop(m_deleteButton);
}

KeyValueResult TableViewCell::setValueForKey(std::string_view key, const std::any& value)
{
    if (key == "selectionStyle") {
        const auto style = enumKeyValue<SelectionStyle>(value, {
            { "none", SelectionStyle::None },
            { "blue", SelectionStyle::Blue },
            { "gray", SelectionStyle::Gray },
            { "default", SelectionStyle::Default },
        });
        return setKeyValue(style, [&](SelectionStyle style) { setSelectionStyle(style); });
    }
    if (key == "separatorInset")
        return setKeyValue(insetsKeyValue(value), [&](EdgeInsets inset) { setSeparatorInset(inset); });
    if (key == "preservesSuperviewLayoutMargins")
        return setKeyValue(booleanKeyValue(value), [&](bool preserves) { setPreservesSuperviewLayoutMargins(preserves); });
    return View::setValueForKey(key, value);
}

}

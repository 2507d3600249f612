/*
 * Implements a table row: the constructor builds the content view and the separator, and the
 * standard parts (picture, title, detail) are made on first request and kept in reading order
 * inside the content view. Setters mostly record state and mark the cell for layout.
 * layoutSubviews then places the accessory, the content view, the selection background, the
 * separator and the delete button, shifting each left by the swipe offset, and finally calls
 * layoutStandardParts once the content view has its frame. Selection and highlight both feed
 * updateSelectedBackground, which keeps at most one background view behind the content.
 */
#include "kit/ui/TableViewCell.h"

#include "kit/graphics/Image.h"
#include "kit/graphics/Painter.h"
#include "kit/ui/Button.h"
#include "kit/ui/ImageView.h"
#include "kit/ui/KeyValue.h"
#include "kit/ui/Label.h"
#include "kit/ui/SystemSymbols.h"

#include <algorithm>

namespace kit {

namespace {

// The separator is placed at height minus this, so it sits inside the cell's bottom edge rather
// than below it.
constexpr double separatorThickness = 0.5;

// Space between the cell's edges and its standard parts or accessory.
constexpr double standardInset = 16;
// Between the picture and the title, and between the title and the detail.
constexpr double partSpacing = 12;
// Between the content and the accessory.
constexpr double accessorySpacing = 8;
// Caps the picture's side. layoutStandardParts takes the smallest of this, the image width and the
// content height: a 30-wide image in a 44-high cell gets 24.
constexpr double largestStandardImage = 24;

Color defaultSelectionColor()
{
    return Color::rgb(209 / 255.0, 209 / 255.0, 214 / 255.0);
}

// The check mark or disclosure chevron of an accessory type: a system symbol drawn in a colour
// (the tint for the check mark, grey for the chevron).
class AccessoryIndicator final : public View {
public:
    // The symbol is rendered at the larger side of the given size. Only the check mark gets an
    // accessibility label; the chevron gets an empty optional.
    AccessoryIndicator(TableViewCell::AccessoryType type, Size size)
        : View(Rect { 0, 0, size.width, size.height })
        , m_type(type)
        , m_image(SystemSymbols::image(type == TableViewCell::AccessoryType::Checkmark ? "checkmark" : "chevron.right", std::max(size.width, size.height)))
    {
        // The indicator takes no touches of its own.
        setUserInteractionEnabled(false);
        setAccessibilityLabel(type == TableViewCell::AccessoryType::Checkmark ? "Selected" : std::optional<std::string>());
    }
    const char* typeName() const override { return "AccessoryIndicator"; }

    void drawContent(Painter& painter) const override
    {
        // When SystemSymbols returned no image, nothing is drawn.
        if (!m_image)
            return;
        const Color color = m_type == TableViewCell::AccessoryType::Checkmark ? tintColor() : Color::rgb(196 / 255.0, 196 / 255.0, 199 / 255.0);
        painter.drawTintedImage(*m_image, bounds(), color);
    }

private:
    TableViewCell::AccessoryType m_type;
    std::shared_ptr<Image> m_image;
};

// The cell lays out the standard parts inside its content view: when one of them wants
// another size (a detail label's new text), the cell lays out again.
class CellContentView final : public View {
public:
    using View::View;
    // The content view's superview is the cell, so a part's new intrinsic size reruns the cell's
    // layoutSubviews and with it layoutStandardParts.
    void subviewIntrinsicContentSizeDidChange(View& subview) override
    {
        View::subviewIntrinsicContentSizeDidChange(subview);
        if (auto cell = superview())
            cell->setNeedsLayout();
    }
};

Size indicatorSize(TableViewCell::AccessoryType type)
{
    return type == TableViewCell::AccessoryType::Checkmark ? Size { 16, 16 } : Size { 14, 14 };
}

}

TableViewCell::TableViewCell()
    : TableViewCell(CellStyle::Default, std::nullopt)
{
}

// Starts at 320 by 44. The content view resizes with the cell, and the separator is added after it
// so it begins above the content.
TableViewCell::TableViewCell(CellStyle style, std::optional<std::string> reuseIdentifier)
    : View(Rect { 0, 0, 320, 44 })
    , m_contentView(std::make_shared<CellContentView>(Rect { 0, 0, 320, 44 }))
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
    // The same pointer returns early, so the shown background is not removed and reinserted.
    if (view == m_selectedBackgroundView)
        return;
    m_selectedBackgroundView = std::move(view);
    updateSelectedBackground();
}

void TableViewCell::setSelected(bool selected, bool)
{
    // The animated flag is ignored; an unchanged state skips the background update.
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

// Finds the part's place in picture, title, detail order, then looks for the first later part that
// already sits in the content view and inserts before it, else at the end. Example: detail made
// first at index 0, then title: title is inserted at 0, before it.
void TableViewCell::addStandardPart(const std::shared_ptr<View>& part)
{
    // Picture, title, detail: the order screen readers read them in, whichever was made first.
    const View* following[] = { m_imageView.get(), m_textLabel.get(), m_detailTextLabel.get() };
    const auto* after = std::find(std::begin(following), std::end(following), part.get());
    const auto& subviews = m_contentView->subviews();
    auto position = subviews.end();
    for (auto it = after + 1; it != std::end(following) && position == subviews.end(); ++it) {
        if (*it)
            position = std::find_if(subviews.begin(), subviews.end(), [&](const auto& view) { return view.get() == *it; });
    }
    // The index comes from the iterator before the insertion changes the subviews.
    m_contentView->insertSubview(part, static_cast<size_t>(position - subviews.begin()));
    setNeedsLayout();
}

std::shared_ptr<Label> TableViewCell::textLabel()
{
    if (!m_textLabel) {
        m_textLabel = std::make_shared<Label>();
        m_textLabel->setFont(Font::systemFont(17));
        addStandardPart(m_textLabel);
    }
    return m_textLabel;
}

std::shared_ptr<Label> TableViewCell::detailTextLabel()
{
    // The default style never gets a detail label; every call returns null.
    if (m_cellStyle == CellStyle::Default)
        return nullptr;
    if (!m_detailTextLabel) {
        m_detailTextLabel = std::make_shared<Label>();
        // Subtitle detail is smaller because it stacks under the title; the side-by-side styles
        // use the title's size.
        m_detailTextLabel->setFont(Font::systemFont(m_cellStyle == CellStyle::Subtitle ? 12 : 17));
        m_detailTextLabel->setTextColor(Color::secondaryLabel());
        if (m_cellStyle == CellStyle::Value1)
            m_detailTextLabel->setTextAlignment(TextAlignment::Right);
        addStandardPart(m_detailTextLabel);
    }
    return m_detailTextLabel;
}

std::shared_ptr<ImageView> TableViewCell::imageView()
{
    if (!m_imageView) {
        m_imageView = std::make_shared<ImageView>();
        m_imageView->setContentMode(ContentMode::ScaleAspectFit);
        addStandardPart(m_imageView);
    }
    return m_imageView;
}

void TableViewCell::setCellStyle(CellStyle style)
{
    m_cellStyle = style;
    // Switching to the default style drops the detail label, so a later detailTextLabel call
    // returns null.
    if (m_detailTextLabel && style == CellStyle::Default) {
        m_detailTextLabel->removeFromSuperview();
        m_detailTextLabel = nullptr;
    }
    setNeedsLayout();
}

void TableViewCell::setAccessoryType(AccessoryType type)
{
    if (m_accessoryType == type)
        return;
    m_accessoryType = type;
    updateAccessory();
}

void TableViewCell::setAccessoryView(std::shared_ptr<View> view)
{
    if (m_accessoryView == view)
        return;
    m_accessoryView = std::move(view);
    updateAccessory();
}

// An app's accessory view wins. Otherwise only Checkmark and DisclosureIndicator get an indicator,
// and the other types show nothing. A new indicator is made on each call, so the old one always
// differs and is removed if it is still this cell's subview.
void TableViewCell::updateAccessory()
{
    std::shared_ptr<View> wanted = m_accessoryView;
    if (!wanted && (m_accessoryType == AccessoryType::Checkmark || m_accessoryType == AccessoryType::DisclosureIndicator))
        wanted = std::make_shared<AccessoryIndicator>(m_accessoryType, indicatorSize(m_accessoryType));
    if (m_shownAccessory && m_shownAccessory != wanted && m_shownAccessory->superview().get() == this)
        m_shownAccessory->removeFromSuperview();
    m_shownAccessory = std::move(wanted);
    if (m_shownAccessory && m_shownAccessory->superview().get() != this)
        addSubview(m_shownAccessory);
    setNeedsLayout();
}

void TableViewCell::layoutStandardParts()
{
    const double width = m_contentView->bounds().width();
    const double height = m_contentView->bounds().height();
    // Without an accessory, the content view spans the whole cell and needs the inset here; with
    // one, layoutSubviews already ended the content view before it.
    const double trailing = m_shownAccessory ? 0 : standardInset;
    double x = standardInset;
    if (m_imageView) {
        const auto& image = m_imageView->image();
        if (image && !image->isEmpty()) {
            // Example: content 320 wide and 44 high with a 30-wide image: side 24, frame at x 16,
            // y 10, then x becomes 52 and available is 320 - 16 - 52 = 252.
            const double side = std::min({ largestStandardImage, image->size().width, height });
            m_imageView->setFrame({ x, (height - side) / 2, side, side });
            x += side + partSpacing;
        } else {
            // An empty or missing image collapses to zero size, so the title starts at the plain
            // inset without the spacing.
            m_imageView->setFrame({ x, height / 2, 0, 0 });
        }
    }
    const double available = std::max(0.0, width - trailing - x);
    // Subtitle stacks title over detail, each at its fitting height, with the pair centred
    // vertically; the return skips the side-by-side layout below.
    if (m_cellStyle == CellStyle::Subtitle && m_detailTextLabel) {
        const double titleHeight = m_textLabel ? m_textLabel->sizeThatFits({ available, height }).height : 0;
        const double detailHeight = m_detailTextLabel->sizeThatFits({ available, height }).height;
        const double top = (height - titleHeight - detailHeight) / 2;
        if (m_textLabel)
            m_textLabel->setFrame({ x, top, available, titleHeight });
        m_detailTextLabel->setFrame({ x, top + titleHeight, available, detailHeight });
        return;
    }
    double detailWidth = 0;
    if (m_detailTextLabel) {
        const bool hasDetail = m_detailTextLabel->text() && !m_detailTextLabel->text()->empty();
        // Detail gets at most half the width, and none when its text is empty. Example: available
        // 252 and detail fitting 150 gives 126 at x 320 - 16 - 126 = 178; the title gets 252 - 126
        // - 12 = 114 from x 52.
        detailWidth = hasDetail ? std::min(available / 2, m_detailTextLabel->sizeThatFits({ available, height }).width) : 0;
        m_detailTextLabel->setFrame({ width - trailing - detailWidth, 0, detailWidth, height });
    }
    if (m_textLabel) {
        const double titleWidth = std::max(0.0, available - (detailWidth > 0 ? detailWidth + partSpacing : 0));
        m_textLabel->setFrame({ x, 0, titleWidth, height });
    }
}

// Clears highlight and selection, which removes any shown background before the cell shows another
// row.
void TableViewCell::prepareForReuse()
{
    setHighlighted(false, false);
    setSelected(false, false);
}

void TableViewCell::updateSelectedBackground()
{
    std::shared_ptr<View> wanted;
    // Selection style None shows nothing even while selected; Blue, Gray and Default all use the
    // same view.
    if ((m_selected || m_highlighted) && m_selectionStyle != SelectionStyle::None) {
        wanted = m_selectedBackgroundView;
        if (!wanted) {
            // The default grey view is made once and kept for later selections.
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

// The table's inset only applies where the cell has none of its own, through separatorInset().
void TableViewCell::setTableSeparator(bool visible, Color color, EdgeInsets inset)
{
    m_tableSeparatorInset = inset;
    m_separatorView->setBackgroundColor(color);
    m_separatorView->setHidden(!visible);
    setNeedsLayout();
}

std::shared_ptr<Button> TableViewCell::deleteButton() const
{
    // The button object outlives a closed swipe, but callers only see it while the cell is open.
    return m_swipeOffset > 0 ? m_deleteButton : nullptr;
}

void TableViewCell::setSwipeOffset(double offset, std::function<void()> onDelete)
{
    // A negative offset counts as 0 and closes the swipe.
    m_swipeOffset = std::max(0.0, offset);
    if (m_swipeOffset > 0) {
        if (!m_deleteButton) {
            m_deleteButton = std::make_shared<Button>(Button::Type::Custom);
            m_deleteButton->setTitle("Delete");
            m_deleteButton->setAccessibilityLabel("Delete");
            m_deleteButton->setTitleColor(Color::whiteColor());
            m_deleteButton->setBackgroundColor(Color::systemRed());
        }
        // Old targets go first, so repeated calls during a drag leave exactly one delete action.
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
        // The closed button loses its callback but is kept for the next swipe.
        m_deleteButton->removeFromSuperview();
        m_deleteButton->removeAllTargets();
    }
    // Laying out now applies the shift and button width within this call, inside any animation the
    // caller has opened.
    setNeedsLayout();
    layoutIfNeeded();
}

void TableViewCell::layoutSubviews()
{
    View::layoutSubviews();
    const double width = bounds().width();
    const double height = bounds().height();
    // The accessory stands at the trailing edge; the content ends where it begins.
    double contentWidth = width;
    if (m_shownAccessory) {
        const Size size = m_shownAccessory->frame().size;
        // Example: width 320 and a 16-wide check mark: x is 320 - 16 - 16 = 288 and the content
        // ends at 280.
        const double x = width - standardInset - size.width;
        m_shownAccessory->setFrame({ x - m_swipeOffset, (height - size.height) / 2, size.width, size.height });
        contentWidth = std::max(0.0, x - accessorySpacing);
    }
    // With an offset of 80 the content starts at -80, and the delete button below fills x 240 to
    // 320.
    m_contentView->setFrame({ -m_swipeOffset, 0, contentWidth, height });
    layoutStandardParts();
    if (m_shownBackgroundView)
        m_shownBackgroundView->setFrame({ -m_swipeOffset, 0, width, height });
    const EdgeInsets inset = separatorInset();
    // With the table's default left inset of 15, a 320-wide cell gets a 305-wide line starting at
    // 15.
    m_separatorView->setFrame({ inset.left - m_swipeOffset, height - separatorThickness, std::max(0.0, width - inset.left - inset.right), separatorThickness });
    if (m_swipeOffset > 0 && m_deleteButton)
        m_deleteButton->setFrame({ width - m_swipeOffset, 0, m_swipeOffset, height });
    // The separator and the delete button stay over the content.
    auto keepOnTop = [this](const std::shared_ptr<View>& view) {
        // Raising only when not already last avoids reordering on every layout; the separator is
        // raised first, so the delete button ends above it.
        if (subviews().back() != view)
            bringSubviewToFront(view);
    };
    keepOnTop(m_separatorView);
    if (m_swipeOffset > 0 && m_deleteButton)
        keepOnTop(m_deleteButton);
}

// Maps storyboard strings onto the enums; keys not handled here go on to View.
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
    if (key == "style") {
        const auto style = enumKeyValue<CellStyle>(value, {
            { "default", CellStyle::Default },
            { "value1", CellStyle::Value1 },
            { "value2", CellStyle::Value2 },
            { "subtitle", CellStyle::Subtitle },
        });
        return setKeyValue(style, [&](CellStyle style) { setCellStyle(style); });
    }
    if (key == "accessoryType") {
        const auto type = enumKeyValue<AccessoryType>(value, {
            { "none", AccessoryType::None },
            { "disclosureIndicator", AccessoryType::DisclosureIndicator },
            { "detailDisclosureButton", AccessoryType::DetailDisclosureButton },
            { "checkmark", AccessoryType::Checkmark },
            { "detailButton", AccessoryType::DetailButton },
        });
        return setKeyValue(type, [&](AccessoryType type) { setAccessoryType(type); });
    }
    if (key == "preservesSuperviewLayoutMargins")
        return setKeyValue(booleanKeyValue(value), [&](bool preserves) { setPreservesSuperviewLayoutMargins(preserves); });
    return View::setValueForKey(key, value);
}

}

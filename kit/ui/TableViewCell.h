#pragma once

#include "kit/ui/View.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kit {

class Button;
class ImageView;
class Label;

// One row of a table. Subviews of a cell go into its content view; the cell adds behind it
// the selected-background view (only while selected or highlighted) and over it the
// separator line at its bottom edge.
class TableViewCell : public View {
public:
    enum class CellStyle { Default, Value1, Value2, Subtitle };
    enum class SelectionStyle { None, Blue, Gray, Default };
    enum class AccessoryType { None, DisclosureIndicator, DetailDisclosureButton, Checkmark, DetailButton };

    TableViewCell();
    TableViewCell(CellStyle style, std::optional<std::string> reuseIdentifier);
    ~TableViewCell() override;
    const char* typeName() const override { return "TableViewCell"; }
    KeyValueResult setValueForKey(std::string_view key, const std::any& value) override;
    AccessibilityRole accessibilityRole() const override { return AccessibilityRole::Row; }

    const std::shared_ptr<View>& contentView() const { return m_contentView; }
    const std::optional<std::string>& reuseIdentifier() const { return m_reuseIdentifier; }
    CellStyle cellStyle() const { return m_cellStyle; }

    SelectionStyle selectionStyle() const { return m_selectionStyle; }
    void setSelectionStyle(SelectionStyle style);
    // Null until one is set; while none is set, a selected or highlighted cell of a style
    // other than none shows a plain grey view of the cell's own.
    const std::shared_ptr<View>& selectedBackgroundView() const { return m_selectedBackgroundView; }
    void setSelectedBackgroundView(std::shared_ptr<View> view);

    bool isSelected() const { return m_selected; }
    void setSelected(bool selected) { setSelected(selected, false); }
    virtual void setSelected(bool selected, bool animated);
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted) { setHighlighted(highlighted, false); }
    virtual void setHighlighted(bool highlighted, bool animated);

    // The cell's own inset, else the table's.
    EdgeInsets separatorInset() const { return m_separatorInset.value_or(m_tableSeparatorInset); }
    void setSeparatorInset(EdgeInsets inset);
    bool preservesSuperviewLayoutMargins() const { return m_preservesSuperviewLayoutMargins; }
    void setPreservesSuperviewLayoutMargins(bool preserves) { m_preservesSuperviewLayoutMargins = preserves; }

    // The parts of the built-in styles, made on first use and laid out by the cell: the
    // picture at the leading edge, the title after it and, for the value style, the detail
    // text at the trailing edge. detailTextLabel is null for the default style.
    std::shared_ptr<Label> textLabel();
    // The title label if one was made, without making one (for automation).
    const std::shared_ptr<Label>& existingTextLabel() const { return m_textLabel; }
    std::shared_ptr<Label> detailTextLabel();
    std::shared_ptr<ImageView> imageView();
    // Set by storyboards ("style") before the cell is used.
    void setCellStyle(CellStyle style);

    // What stands at the trailing edge: a view of the app's own, else the standard
    // indicator of the accessory type. The content view ends where the accessory begins.
    AccessoryType accessoryType() const { return m_accessoryType; }
    void setAccessoryType(AccessoryType type);
    const std::shared_ptr<View>& accessoryView() const { return m_accessoryView; }
    void setAccessoryView(std::shared_ptr<View> view);

    // Called when the table takes the cell out of its reuse queue.
    virtual void prepareForReuse();

    void layoutSubviews() override;

    // The parts the table shows; read by tests and the accessibility tree.
    const std::shared_ptr<View>& separatorView() const { return m_separatorView; }
    // The delete button a swipe to the left reveals, or null while the cell is not swiped.
    std::shared_ptr<Button> deleteButton() const;
    double swipeOffset() const { return m_swipeOffset; }

private:
    friend class TableView;

    void setReuseIdentifier(std::optional<std::string> identifier) { m_reuseIdentifier = std::move(identifier); }
    void setTableSeparator(bool visible, Color color, EdgeInsets inset);
    // Slides the content `offset` points to the left over the delete button, which calls
    // `onDelete` when tapped; 0 closes the swipe.
    void setSwipeOffset(double offset, std::function<void()> onDelete);
    void updateSelectedBackground();
    void updateAccessory();
    void layoutStandardParts();
    void addStandardPart(const std::shared_ptr<View>& part);

    std::shared_ptr<View> m_contentView;
    std::shared_ptr<View> m_separatorView;
    std::shared_ptr<View> m_selectedBackgroundView;
    std::shared_ptr<View> m_defaultSelectedBackgroundView;
    std::shared_ptr<View> m_shownBackgroundView;
    std::shared_ptr<Button> m_deleteButton;
    std::shared_ptr<Label> m_textLabel;
    std::shared_ptr<Label> m_detailTextLabel;
    std::shared_ptr<ImageView> m_imageView;
    AccessoryType m_accessoryType { AccessoryType::None };
    std::shared_ptr<View> m_accessoryView;
    // The view shown at the trailing edge now: the accessory view or the type's indicator.
    std::shared_ptr<View> m_shownAccessory;
    std::optional<std::string> m_reuseIdentifier;
    CellStyle m_cellStyle { CellStyle::Default };
    SelectionStyle m_selectionStyle { SelectionStyle::Default };
    bool m_selected { false };
    bool m_highlighted { false };
    std::optional<EdgeInsets> m_separatorInset;
    EdgeInsets m_tableSeparatorInset;
    bool m_preservesSuperviewLayoutMargins { false };
    double m_swipeOffset { 0 };
};

}

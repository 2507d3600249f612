#pragma once

#include "kit/ui/IndexPath.h"
#include "kit/ui/ScrollView.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kit {

class TableView;
class TableViewCell;

enum class TableViewCellEditingStyle { None, Delete, Insert };
enum class TableViewRowAnimation { Fade = 0, Right = 1, Left = 2, Top = 3, Bottom = 4, None = 5, Middle = 6, Automatic = 100 };
enum class TableViewScrollPosition { None, Top, Middle, Bottom };

// Where a table's rows come from. The table holds it weakly.
class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual int tableViewNumberOfRowsInSection(TableView& tableView, int section) = 0;
    virtual std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& tableView, IndexPath indexPath) = 0;
    virtual int numberOfSectionsInTableView(TableView&) { return 1; }
    // The title over a section; a section without one has no header.
    virtual std::optional<std::string> tableViewTitleForHeaderInSection(TableView&, int) { return std::nullopt; }
};

// The optional editing methods of a data source. The platform offers swipe-to-delete only
// to data sources that implement the commit method, so a data source offers it here by
// deriving from this class as well as from TableViewDataSource.
class TableViewEditingDataSource {
public:
    virtual ~TableViewEditingDataSource() = default;
    virtual bool tableViewCanEditRowAtIndexPath(TableView&, IndexPath) { return true; }
    virtual void tableViewCommitEditingStyle(TableView& tableView, TableViewCellEditingStyle editingStyle, IndexPath indexPath) = 0;
};

// What a table tells about its rows, and asks of them. Every method is optional. The table
// holds it weakly.
class TableViewDelegate {
public:
    virtual ~TableViewDelegate() = default;
    // The default is the table's rowHeight.
    virtual double tableViewHeightForRowAtIndexPath(TableView& tableView, IndexPath indexPath);
    virtual void tableViewWillDisplayCell(TableView&, TableViewCell&, IndexPath) { }
    virtual void tableViewDidSelectRowAtIndexPath(TableView&, IndexPath) { }
    virtual void tableViewDidDeselectRowAtIndexPath(TableView&, IndexPath) { }
};

// A vertical list of rows in sections, each under its title when the data source gives one
// (a grouped table also leaves a gap over untitled sections). Only the rows on screen have
// cells; cells that scroll away wait in a queue per reuse identifier for the next dequeue.
// A touch on a row highlights it and, when it lifts on the same row, selects it; a drag
// scrolls instead. A drag to the left on a row of an editing data source reveals a delete
// button whose tap commits the deletion.
class TableView : public ScrollView {
public:
    enum class Style { Plain, Grouped, InsetGrouped };
    enum class SeparatorStyle { None, SingleLine };
    using CellFactory = std::function<std::shared_ptr<TableViewCell>()>;

    static constexpr double defaultRowHeight = 44;
    // How wide the delete button stands once a swipe has opened it.
    static constexpr double deleteButtonWidth = 80;

    TableView();
    explicit TableView(Rect frame, Style style = Style::Plain);
    ~TableView() override;
    const char* typeName() const override { return "TableView"; }
    KeyValueResult setValueForKey(std::string_view key, const std::any& value) override;
    AccessibilityRole accessibilityRole() const override { return AccessibilityRole::List; }
    Style style() const { return m_style; }
    // A grouped table stands on the grouped background colour.
    void setStyle(Style style);

    std::shared_ptr<TableViewDataSource> dataSource() const { return m_dataSource.lock(); }
    void setDataSource(const std::shared_ptr<TableViewDataSource>& dataSource);
    std::shared_ptr<TableViewDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::shared_ptr<TableViewDelegate>& delegate);
    // "dataSource" and "delegate", for storyboards.
    bool connectOutlet(std::string_view name, const std::shared_ptr<Object>& object) override;

    double rowHeight() const { return m_rowHeight; }
    void setRowHeight(double height);
    SeparatorStyle separatorStyle() const { return m_separatorStyle; }
    void setSeparatorStyle(SeparatorStyle style);
    Color separatorColor() const { return m_separatorColor; }
    void setSeparatorColor(Color color);
    // The default separator inset of the cells; a cell's own inset wins.
    EdgeInsets separatorInset() const { return m_separatorInset; }
    void setSeparatorInset(EdgeInsets inset);
    bool allowsSelection() const { return m_allowsSelection; }
    void setAllowsSelection(bool allows);
    // A view under the last row, as wide as the table, of its own height.
    const std::shared_ptr<View>& tableFooterView() const { return m_tableFooterView; }
    void setTableFooterView(std::shared_ptr<View> view);

    // Cells by reuse identifier: `factory` makes one whenever the queue has none.
    void registerCell(std::string identifier, CellFactory factory);
    template<typename Cell>
    void registerCell(std::string identifier)
    {
        registerCell(std::move(identifier), [] { return std::static_pointer_cast<TableViewCell>(std::make_shared<Cell>()); });
    }
    // A queued cell (after its prepareForReuse) or a new one; null for an unknown identifier.
    std::shared_ptr<TableViewCell> dequeueReusableCellWithIdentifier(const std::string& identifier);
    // The same; the platform throws where this warns and returns null.
    std::shared_ptr<TableViewCell> dequeueReusableCellWithIdentifier(const std::string& identifier, IndexPath indexPath);

    // Asks the data source again for everything; the cells follow on the next layout.
    void reloadData();
    int numberOfSections() const { return static_cast<int>(m_sections.size()); }
    int numberOfRowsInSection(int section) const;
    // In content coordinates; empty for a row that does not exist.
    Rect rectForRowAtIndexPath(IndexPath indexPath) const;
    // The row under a point in content coordinates, if any.
    std::optional<IndexPath> indexPathForRowAtPoint(Point point) const;
    std::optional<IndexPath> indexPathForCell(const TableViewCell& cell) const;
    // The cell on screen for the row, or null.
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(IndexPath indexPath) const;
    // The cells on screen, in row order.
    std::vector<std::shared_ptr<TableViewCell>> visibleCells() const;
    std::vector<IndexPath> indexPathsForVisibleRows() const;
    void scrollToRowAtIndexPath(IndexPath indexPath, TableViewScrollPosition position, bool animated);

    std::optional<IndexPath> indexPathForSelectedRow() const { return m_selectedRow; }
    // No delegate call, as on the platform; null deselects.
    void selectRowAtIndexPath(std::optional<IndexPath> indexPath, bool animated, TableViewScrollPosition position);
    void deselectRowAtIndexPath(IndexPath indexPath, bool animated);

    // The data source must already answer with the new row counts; other rows move up or
    // down, the removed rows fade out (inserted rows fade in) unless the animation is None.
    void deleteRowsAtIndexPaths(const std::vector<IndexPath>& indexPaths, TableViewRowAnimation animation);
    void insertRowsAtIndexPaths(const std::vector<IndexPath>& indexPaths, TableViewRowAnimation animation);

    // The header view over a section (a label with its title), or null when it has none.
    std::shared_ptr<View> headerViewForSection(int section) const;

    // The row whose delete button a swipe has revealed, if any.
    std::optional<IndexPath> swipedRow() const;

    void layoutSubviews() override;
    // A sideways scroll over a row of an editing data source (a touchpad swipe) opens its
    // delete button once past half the button's width, and a scroll back closes it; other
    // scrolls scroll.
    using ScrollView::scrollBy;
    bool scrollBy(Size delta, Point windowPoint) override;
    void touchesBegan(Point point) override;
    void touchesMoved(Point point) override;
    void touchesEnded(Point point) override;
    void touchesCancelled() override;

protected:
    void contentOffsetDidChange() override;
    void handlePan(PanGestureRecognizer& recognizer) override;

private:
    struct Swipe {
        IndexPath row;
        double offset { 0 };
        double startOffset { 0 };
        bool dragging { false };
    };
    struct Touch {
        std::optional<IndexPath> row;
        bool closesSwipe { false };
    };

    // Row tops per section in content coordinates; one more entry than rows (the bottom).
    using SectionRows = std::vector<double>;
    std::weak_ptr<TableView> weakSelf();
    std::vector<SectionRows> queryRows();
    double rowsHeight() const;
    void updateContentSize();
    void layoutVisibleRows();
    void configureCell(TableViewCell& cell, IndexPath indexPath);
    void enqueueCell(const std::shared_ptr<TableViewCell>& cell);
    void dropDisappearingCells();
    // Applies a change of row counts: `mapRow` gives each old row its new place (or none).
    void applyRowChange(const std::function<std::optional<IndexPath>(IndexPath)>& mapRow, const std::vector<IndexPath>& inserted, TableViewRowAnimation animation);
    void selectRowByTouch(IndexPath indexPath);
    bool canSwipeRow(IndexPath indexPath) const;
    void setSwipeOffset(double offset, bool animated);
    void closeSwipe(bool animated);
    void commitDeletion(IndexPath indexPath);
    void applyTableSettingsToCells();
    // Heights and titles of the section headers, for queryRows.
    double sectionHeaderHeight(const std::optional<std::string>& title) const;
    void layoutSectionHeaders();
    void arrangeInReadingOrder();

    Style m_style { Style::Plain };
    std::weak_ptr<TableViewDataSource> m_dataSource;
    std::weak_ptr<TableViewDelegate> m_delegate;
    double m_rowHeight { defaultRowHeight };
    SeparatorStyle m_separatorStyle { SeparatorStyle::SingleLine };
    Color m_separatorColor { Color::separator() };
    EdgeInsets m_separatorInset { 0, 15, 0, 0 };
    bool m_allowsSelection { true };
    std::shared_ptr<View> m_tableFooterView;
    struct SectionHeader {
        std::optional<std::string> title;
        double top { 0 };
        double height { 0 };
    };
    // Filled by queryRows along with the row tops; the views follow on layout.
    std::vector<SectionHeader> m_sectionHeaders;
    std::vector<std::shared_ptr<View>> m_sectionHeaderViews;

    std::map<std::string, CellFactory> m_factories;
    std::map<std::string, std::vector<std::shared_ptr<TableViewCell>>> m_reuseQueues;
    std::vector<SectionRows> m_sections;
    bool m_needsReload { true };
    bool m_layingOutRows { false };
    std::map<IndexPath, std::shared_ptr<TableViewCell>> m_visibleCells;
    std::vector<std::shared_ptr<TableViewCell>> m_disappearingCells;
    std::optional<IndexPath> m_selectedRow;
    Touch m_touch;
    std::optional<Swipe> m_swipe;
};

}

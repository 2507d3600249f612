/*
 * Lays out a scrolling list of rows grouped into sections. It asks a data source for counts and
 * cells and a delegate for heights, creates cells only for rows that meet the bounds, and recycles
 * them through one reuse queue per identifier. Row geometry is cached in m_sections as each
 * section's running row tops; queryRows builds it, and hit testing, row rects and the visible-row
 * pass read it. Setters only mark m_needsReload, and layoutSubviews performs the single deferred
 * reload; reloadData and the insert and delete calls rebuild the geometry, and layoutVisibleRows
 * then adds, moves and recycles cells. Touches highlight and select rows, and horizontal pans or
 * scroll deltas slide a row aside for deletion, which is committed through an editing data source.
 */
#include "kit/ui/TableView.h"

#include "kit/ui/GestureRecognizer.h"
#include "kit/ui/KeyValue.h"
#include "kit/ui/Label.h"
#include "kit/ui/TableViewCell.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

namespace kit {

namespace {

// Durations handed to animate: rowAnimationDuration for the row fades and slides in
// applyRowChange, swipeAnimationDuration for a cell's swipe offset opening or closing.
constexpr double rowAnimationDuration = 0.3;
constexpr double swipeAnimationDuration = 0.2;
// Section headers: a titled one, and the gap a grouped table leaves over an untitled one.
constexpr double titledHeaderHeight = 38;
// Plain tables use a shorter titled header and leave no gap at all over an untitled section;
// sectionHeaderHeight chooses between these.
constexpr double plainTitledHeaderHeight = 28;
constexpr double groupedGapHeight = 18;
// The header label sits headerTextInset in from both sides and ends headerTextBottom above the
// first row, so a plain titled header of 28 gives a label 21 high at the header's top.
constexpr double headerTextInset = 16;
constexpr double headerTextBottom = 7;

// Reports data source misuse on standard error; nothing else is done with the message.
void warn(const std::string& message)
{
    std::fprintf(stderr, "table view: %s\n", message.c_str());
}

}

// The default height defers to the table's rowHeight, so a delegate that does not override it
// gives the same layout in queryRows as no delegate at all.
double TableViewDelegate::tableViewHeightForRowAtIndexPath(TableView& tableView, IndexPath)
{
    return tableView.rowHeight();
}

TableView::TableView()
    : TableView(Rect {}, Style::Plain)
{
}

// Plain tables get the system background, grouped and inset grouped ones the grouped background;
// setStyle repeats the same choice.
TableView::TableView(Rect frame, Style style)
    : ScrollView(frame)
    , m_style(style)
{
    setBackgroundColor(style == Style::Plain ? Color::systemBackground() : Color::systemGroupedBackground());
}

void TableView::setStyle(Style style)
{
    m_style = style;
    setBackgroundColor(style == Style::Plain ? Color::systemBackground() : Color::systemGroupedBackground());
    // Header heights depend on the style, so the row geometry has to be rebuilt on the next
    // layout.
    m_needsReload = true;
    setNeedsLayout();
}

TableView::~TableView() = default;

// Locks the weak self only to cast it, then hands back a weak pointer. It is empty when the table
// is not owned by a shared_ptr, and the completion handlers that capture it then do nothing.
std::weak_ptr<TableView> TableView::weakSelf()
{
    return std::static_pointer_cast<TableView>(weak_from_this().lock());
}

// MARK: Data source, delegate, settings

void TableView::setDataSource(const std::shared_ptr<TableViewDataSource>& dataSource)
{
    m_dataSource = dataSource;
    // Setters only mark the reload; layoutSubviews performs it once, so several settings changed
    // together cost one query of the data source.
    m_needsReload = true;
    setNeedsLayout();
}

void TableView::setDelegate(const std::shared_ptr<TableViewDelegate>& delegate)
{
    m_delegate = delegate;
    m_needsReload = true;
    setNeedsLayout();
}

bool TableView::connectOutlet(std::string_view name, const std::shared_ptr<Object>& object)
{
    // A null object clears the outlet. An object of the wrong type is refused with false and
    // leaves the current one in place. Other names go to ScrollView.
    if (name == "dataSource") {
        auto dataSource = std::dynamic_pointer_cast<TableViewDataSource>(object);
        if (object && !dataSource)
            return false;
        setDataSource(dataSource);
        return true;
    }
    if (name == "delegate") {
        auto delegate = std::dynamic_pointer_cast<TableViewDelegate>(object);
        if (object && !delegate)
            return false;
        setDelegate(delegate);
        return true;
    }
    return ScrollView::connectOutlet(name, object);
}

void TableView::setRowHeight(double height)
{
    // Heights are baked into m_sections, so a new default height needs a full re-query.
    m_rowHeight = height;
    m_needsReload = true;
    setNeedsLayout();
}

void TableView::setSeparatorStyle(SeparatorStyle style)
{
    m_separatorStyle = style;
    // Separators need no reload: visible cells are updated here, and new cells get the same
    // settings in configureCell.
    applyTableSettingsToCells();
}

void TableView::setSeparatorColor(Color color)
{
    m_separatorColor = color;
    applyTableSettingsToCells();
}

void TableView::setSeparatorInset(EdgeInsets inset)
{
    m_separatorInset = inset;
    applyTableSettingsToCells();
}

void TableView::setAllowsSelection(bool allows)
{
    m_allowsSelection = allows;
    // Turning selection off clears the current row without telling the delegate.
    if (!allows && m_selectedRow)
        deselectRowAtIndexPath(*m_selectedRow, false);
}

void TableView::setTableFooterView(std::shared_ptr<View> view)
{
    // Setting the view that is already installed changes nothing.
    if (m_tableFooterView == view)
        return;
    if (m_tableFooterView)
        m_tableFooterView->removeFromSuperview();
    m_tableFooterView = std::move(view);
    if (m_tableFooterView)
        addSubview(m_tableFooterView);
    // When a reload is pending, reloadData sizes the content itself.
    if (!m_needsReload)
        updateContentSize();
    setNeedsLayout();
}

void TableView::applyTableSettingsToCells()
{
    for (auto& [indexPath, cell] : m_visibleCells)
        cell->setTableSeparator(m_separatorStyle != SeparatorStyle::None, m_separatorColor, m_separatorInset);
}

// MARK: Cells

void TableView::registerCell(std::string identifier, CellFactory factory)
{
    // A later registration under the same identifier replaces the factory; cells already queued
    // under it stay queued.
    m_factories[std::move(identifier)] = std::move(factory);
}

std::shared_ptr<TableViewCell> TableView::dequeueReusableCellWithIdentifier(const std::string& identifier)
{
    // The reuse queue is tried before the factory. Only a recycled cell gets prepareForReuse, and
    // only a freshly made cell is stamped with the identifier it will later be queued under.
    auto& queue = m_reuseQueues[identifier];
    if (!queue.empty()) {
        auto cell = std::move(queue.back());
        queue.pop_back();
        cell->prepareForReuse();
        return cell;
    }
    const auto factory = m_factories.find(identifier);
    // Unknown identifiers and empty factories give null; the overload taking an index path adds a
    // warning for that case.
    if (factory == m_factories.end() || !factory->second)
        return nullptr;
    auto cell = factory->second();
    if (cell)
        cell->setReuseIdentifier(identifier);
    return cell;
}

std::shared_ptr<TableViewCell> TableView::dequeueReusableCellWithIdentifier(const std::string& identifier, IndexPath)
{
    auto cell = dequeueReusableCellWithIdentifier(identifier);
    if (!cell)
        warn("no cell registered for the identifier " + identifier);
    return cell;
}

void TableView::enqueueCell(const std::shared_ptr<TableViewCell>& cell)
{
    // Besides leaving the view tree, the cell loses any open swipe offset. A cell with no reuse
    // identifier is dropped rather than queued.
    cell->removeFromSuperview();
    if (cell->swipeOffset() > 0)
        cell->setSwipeOffset(0, {});
    if (const auto& identifier = cell->reuseIdentifier())
        m_reuseQueues[*identifier].push_back(cell);
}

void TableView::configureCell(TableViewCell& cell, IndexPath indexPath)
{
    // Every newly shown cell gets the table's separator settings, loses any leftover highlight,
    // and is selected only when it is the selected row.
    cell.setTableSeparator(m_separatorStyle != SeparatorStyle::None, m_separatorColor, m_separatorInset);
    cell.setHighlighted(false, false);
    cell.setSelected(m_selectedRow == indexPath, false);
    // Cells that follow the table's margins take the larger of their own and the table's margin on
    // each edge: an own left margin of 8 against the table's 16 gives 16.
    if (cell.preservesSuperviewLayoutMargins()) {
        const EdgeInsets own = cell.layoutMargins();
        const EdgeInsets table = layoutMargins();
        cell.setLayoutMargins({ std::max(own.top, table.top), std::max(own.left, table.left), std::max(own.bottom, table.bottom), std::max(own.right, table.right) });
    }
}

void TableView::dropDisappearingCells()
{
    // The list is moved out first, so a fade completion still pending finds its cell gone from
    // m_disappearingCells and does not queue it a second time. Alpha is reset because the fade
    // left the cell partly or fully transparent.
    auto cells = std::move(m_disappearingCells);
    m_disappearingCells.clear();
    for (auto& cell : cells) {
        performWithoutAnimation([&] { cell->setAlpha(1); });
        enqueueCell(cell);
    }
}

// MARK: Rows

std::vector<TableView::SectionRows> TableView::queryRows()
{
    // Each section's header top and height go into m_sectionHeaders, and its row tops into one
    // vector that ends with the bottom of its last row, so n rows hold n + 1 values. Negative
    // counts and heights count as zero. For example, in plain style with rows 44 high, a titled
    // section of two rows gets a header from 0 to 28 and tops 28, 72, 116; an untitled section of
    // one row after it gets a header of height 0 at 116 and tops 116, 160.
    auto dataSource = this->dataSource();
    if (!dataSource)
        return {};
    auto delegate = this->delegate();
    const int sectionCount = std::max(0, dataSource->numberOfSectionsInTableView(*this));
    std::vector<SectionRows> sections(static_cast<size_t>(sectionCount));
    m_sectionHeaders.assign(static_cast<size_t>(sectionCount), {});
    double y = 0;
    for (int section = 0; section < sectionCount; ++section) {
        auto& header = m_sectionHeaders[static_cast<size_t>(section)];
        header.title = dataSource->tableViewTitleForHeaderInSection(*this, section);
        header.top = y;
        header.height = sectionHeaderHeight(header.title);
        y += header.height;
        const int rowCount = std::max(0, dataSource->tableViewNumberOfRowsInSection(*this, section));
        auto& tops = sections[static_cast<size_t>(section)];
        tops.reserve(static_cast<size_t>(rowCount) + 1);
        tops.push_back(y);
        for (int row = 0; row < rowCount; ++row) {
            // With a delegate, its height decides; without one, every row takes m_rowHeight.
            const double height = delegate ? delegate->tableViewHeightForRowAtIndexPath(*this, { section, row }) : m_rowHeight;
            y += std::max(0.0, height);
            tops.push_back(y);
        }
    }
    return sections;
}

double TableView::sectionHeaderHeight(const std::optional<std::string>& title) const
{
    // A titled header is 28 high in a plain table and 38 otherwise. An untitled one is 0 in a
    // plain table and leaves an 18 gap in grouped and inset grouped tables.
    if (title)
        return m_style == Style::Plain ? plainTitledHeaderHeight : titledHeaderHeight;
    return m_style == Style::Plain ? 0 : groupedGapHeight;
}

std::shared_ptr<View> TableView::headerViewForSection(int section) const
{
    // Null for a section out of range or for one without a title.
    if (section < 0 || static_cast<size_t>(section) >= m_sectionHeaderViews.size())
        return nullptr;
    return m_sectionHeaderViews[static_cast<size_t>(section)];
}

void TableView::layoutSectionHeaders()
{
    // One label per titled section, under the title's gap and over the section's first row.
    m_sectionHeaderViews.resize(m_sectionHeaders.size());
    for (size_t section = 0; section < m_sectionHeaders.size(); ++section) {
        const auto& header = m_sectionHeaders[section];
        auto& view = m_sectionHeaderViews[section];
        // Untitled sections lose any label left over from an earlier layout.
        if (!header.title) {
            if (view)
                view->removeFromSuperview();
            view = nullptr;
            continue;
        }
        auto label = std::dynamic_pointer_cast<Label>(view);
        // A new label gets its frame without animation, so it appears in place even inside an
        // animated layout.
        if (!label) {
            label = std::make_shared<Label>();
            label->setFont(Font::systemFont(13));
            label->setTextColor(Color::secondaryLabel());
            label->setUserInteractionEnabled(false);
            performWithoutAnimation([&] {
                label->setFrame({ headerTextInset, header.top, std::max(0.0, bounds().width() - 2 * headerTextInset), header.height - headerTextBottom });
            });
            addSubview(label);
            view = label;
        }
        // Text and frame are set only when they differ, so a layout pass that changes nothing
        // leaves every label untouched.
        if (label->text() != header.title)
            label->setText(header.title);
        const Rect frame { headerTextInset, header.top, std::max(0.0, bounds().width() - 2 * headerTextInset), header.height - headerTextBottom };
        if (!(label->frame() == frame))
            label->setFrame(frame);
    }
}

double TableView::rowsHeight() const
{
    // The last top of the last section is the bottom of all rows. Even an empty section still
    // holds its one top, so this reads a valid entry whenever there is any section.
    return m_sections.empty() ? 0 : m_sections.back().back();
}

void TableView::updateContentSize()
{
    // Content is as wide as the bounds and as tall as the rows plus the footer's current height.
    const double footer = m_tableFooterView ? m_tableFooterView->frame().height() : 0;
    setContentSize({ bounds().width(), rowsHeight() + footer });
}

int TableView::numberOfRowsInSection(int section) const
{
    // A section's row count is its number of tops less the closing bottom; sections out of range
    // have none.
    if (section < 0 || section >= numberOfSections())
        return 0;
    return static_cast<int>(m_sections[static_cast<size_t>(section)].size()) - 1;
}

Rect TableView::rectForRowAtIndexPath(IndexPath indexPath) const
{
    // Out-of-range paths give an empty rect, which scrollToRowAtIndexPath relies on to ignore
    // them.
    if (indexPath.row < 0 || indexPath.row >= numberOfRowsInSection(indexPath.section))
        return {};
    const auto& tops = m_sections[static_cast<size_t>(indexPath.section)];
    const double top = tops[static_cast<size_t>(indexPath.row)];
    return { 0, top, bounds().width(), tops[static_cast<size_t>(indexPath.row) + 1] - top };
}

std::optional<IndexPath> TableView::indexPathForRowAtPoint(Point point) const
{
    for (size_t section = 0; section < m_sections.size(); ++section) {
        const auto& tops = m_sections[section];
        // A point inside a section header lies above that section's first top and at or below the
        // previous section's bottom, so it matches no row.
        if (point.y < tops.front() || point.y >= tops.back())
            continue;
        // The last top at or above the point.
        const auto it = std::upper_bound(tops.begin(), tops.end(), point.y);
        // With tops 28, 72, 116, y = 100 gives upper_bound at 116, index 2, so row 1; y = 72 is
        // also row 1. A zero-height row shares its top with the next row, so it is never returned.
        return IndexPath { static_cast<int>(section), static_cast<int>(it - tops.begin()) - 1 };
    }
    return std::nullopt;
}

std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell& cell) const
{
    // A linear scan of the visible cells; a cell that is not on screen has no index path here.
    for (const auto& [indexPath, visible] : m_visibleCells) {
        if (visible.get() == &cell)
            return indexPath;
    }
    return std::nullopt;
}

std::shared_ptr<TableViewCell> TableView::cellForRowAtIndexPath(IndexPath indexPath) const
{
    const auto it = m_visibleCells.find(indexPath);
    return it == m_visibleCells.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<TableViewCell>> TableView::visibleCells() const
{
    std::vector<std::shared_ptr<TableViewCell>> cells;
    for (const auto& [indexPath, cell] : m_visibleCells)
        cells.push_back(cell);
    return cells;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() const
{
    std::vector<IndexPath> rows;
    for (const auto& [indexPath, cell] : m_visibleCells)
        rows.push_back(indexPath);
    return rows;
}

void TableView::scrollToRowAtIndexPath(IndexPath indexPath, TableViewScrollPosition position, bool animated)
{
    // Rows out of range give an empty rect and leave the offset unchanged.
    const Rect row = rectForRowAtIndexPath(indexPath);
    if (row.isEmpty())
        return;
    const EdgeInsets inset = adjustedContentInset();
    const double visibleTop = contentOffset().y + inset.top;
    // Rows can be seen in the bounds less the adjusted insets, starting at the offset plus the top
    // inset.
    const double visibleHeight = bounds().height() - inset.top - inset.bottom;
    double top = contentOffset().y;
    switch (position) {
    case TableViewScrollPosition::Top:
        top = row.minY() - inset.top;
        break;
    case TableViewScrollPosition::Middle:
        top = row.midY() - inset.top - visibleHeight / 2;
        break;
    case TableViewScrollPosition::Bottom:
        top = row.maxY() - inset.top - visibleHeight;
        break;
    // With no insets, bounds 400 high, offset 0 and a row from 500 to 544, the row lies below, so
    // top becomes 544 - 400 = 144. A row that is already fully visible leaves the offset as it is.
    case TableViewScrollPosition::None:
        // Just enough to bring the row into view.
        if (row.minY() < visibleTop)
            top = row.minY() - inset.top;
        else if (row.maxY() > visibleTop + visibleHeight)
            top = row.maxY() - inset.top - visibleHeight;
        break;
    }
    // Top and Bottom can ask for offsets beyond the content's ends; clampedContentOffset keeps the
    // result in range.
    setContentOffset(clampedContentOffset({ contentOffset().x, top }), animated);
}

void TableView::reloadData()
{
    // The swipe is closed and the touch dropped while m_visibleCells still holds the cells they
    // refer to. Every visible and fading cell then goes back to its queue, the selection is
    // cleared and the geometry is rebuilt. Cells are created again on the next layout.
    closeSwipe(false);
    m_touch = {};
    dropDisappearingCells();
    for (auto& [indexPath, cell] : m_visibleCells)
        enqueueCell(cell);
    m_visibleCells.clear();
    m_selectedRow.reset();
    m_sections = queryRows();
    // Cleared here so that the layoutVisibleRows call layoutSubviews makes next is no longer
    // skipped.
    m_needsReload = false;
    updateContentSize();
    setNeedsLayout();
}

void TableView::layoutSubviews()
{
    ScrollView::layoutSubviews();
    // A pending reload happens here, inside layout, rather than in each setter.
    if (m_needsReload) {
        reloadData();
    } else {
        const double footer = m_tableFooterView ? m_tableFooterView->frame().height() : 0;
        if (!(contentSize() == Size { bounds().width(), rowsHeight() + footer }))
            updateContentSize();
    }
    // Content that shrank under the visible area pulls the offset back into range.
    if (!isDragging() && contentOffset().y > maximumContentOffset().y)
        setContentOffset({ contentOffset().x, maximumContentOffset().y });
    // Runs after the offset is clamped, so the cells match the final visible area.
    layoutVisibleRows();
}

void TableView::layoutVisibleRows()
{
    // Skips while a reload is pending, since m_sections may be stale. It also skips while a pass
    // is already running, so a nested call from a data source or cell during the pass cannot
    // change m_visibleCells under it.
    if (m_needsReload || m_layingOutRows)
        return;
    m_layingOutRows = true;
    const Rect visible = bounds();
    // A row counts as on screen only if it has height and overlaps the bounds.
    auto onScreen = [&](const Rect& row) { return row.height() > 0 && row.minY() < visible.maxY() && row.maxY() > visible.minY(); };

    // Cells that left the screen go back to their queues first, so that the rows coming
    // into view reuse them.
    for (auto it = m_visibleCells.begin(); it != m_visibleCells.end();) {
        if (!onScreen(rectForRowAtIndexPath(it->first))) {
            enqueueCell(it->second);
            it = m_visibleCells.erase(it);
        } else {
            ++it;
        }
    }

    auto dataSource = this->dataSource();
    auto delegate = this->delegate();
    for (size_t section = 0; section < m_sections.size(); ++section) {
        const auto& tops = m_sections[section];
        const int rowCount = static_cast<int>(tops.size()) - 1;
        // The scan starts at the row holding the bounds' top edge and stops at the first row whose
        // top is at or below the bottom edge. For tops 28, 72, 116 and bounds from 80 to 480,
        // upper_bound(80) is index 2, so it starts at row 1. A section wholly above the bounds
        // starts past its last row, and one wholly below stops at once.
        const auto first = std::upper_bound(tops.begin(), tops.end(), visible.minY());
        for (int row = std::max(0, static_cast<int>(first - tops.begin()) - 1); row < rowCount && tops[static_cast<size_t>(row)] < visible.maxY(); ++row) {
            const IndexPath indexPath { static_cast<int>(section), row };
            const Rect frame = rectForRowAtIndexPath(indexPath);
            // Zero-height rows inside the scanned range are skipped.
            if (!onScreen(frame))
                continue;
            if (auto existing = m_visibleCells.find(indexPath); existing != m_visibleCells.end()) {
                // Cells that are already shown are only moved to their current frame.
                if (!(existing->second->frame() == frame))
                    existing->second->setFrame(frame);
                continue;
            }
            if (!dataSource)
                continue;
            // New cells appear in place, also inside an animated change.
            performWithoutAnimation([&] {
                // A null cell from the data source leaves the row empty until a later pass asks
                // again.
                auto cell = dataSource->tableViewCellForRowAtIndexPath(*this, indexPath);
                if (!cell)
                    return;
                configureCell(*cell, indexPath);
                cell->setAlpha(1);
                cell->setFrame(frame);
                if (delegate)
                    delegate->tableViewWillDisplayCell(*this, *cell, indexPath);
                // The delegate sees the cell configured and framed but before it joins the view
                // tree. It is inserted first among the subviews, and arrangeInReadingOrder then
                // moves it to its place.
                insertSubview(cell, 0);
                cell->layoutIfNeeded();
                m_visibleCells[indexPath] = cell;
            });
        }
    }
    layoutSectionHeaders();
    // The footer sits directly under the last row, at its own height.
    if (m_tableFooterView) {
        const Rect footer { 0, rowsHeight(), bounds().width(), m_tableFooterView->frame().height() };
        if (!(m_tableFooterView->frame() == footer))
            m_tableFooterView->setFrame(footer);
    }
    arrangeInReadingOrder();
    m_layingOutRows = false;
}

void TableView::arrangeInReadingOrder()
{
    // Each section's title, then its rows from the top, before everything else the table
    // holds: screen readers read the subviews in this order.
    std::vector<std::shared_ptr<View>> order;
    order.reserve(m_visibleCells.size() + m_sectionHeaderViews.size());
    auto cell = m_visibleCells.begin();
    // One iterator walks m_visibleCells alongside the sections and takes cells while their section
    // matches the current one. Any cells the walk leaves behind are appended after the last
    // section.
    for (size_t section = 0; section < std::max(m_sections.size(), m_sectionHeaderViews.size()); ++section) {
        if (section < m_sectionHeaderViews.size() && m_sectionHeaderViews[section])
            order.push_back(m_sectionHeaderViews[section]);
        for (; cell != m_visibleCells.end() && cell->first.section == static_cast<int>(section); ++cell)
            order.push_back(cell->second);
    }
    for (; cell != m_visibleCells.end(); ++cell)
        order.push_back(cell->second);
    // Only positions whose view differs are reinserted, so an order that is already right costs no
    // view moves. The table's other subviews, such as the footer, end up after these.
    for (size_t index = 0; index < order.size(); ++index) {
        if (index >= subviews().size() || subviews()[index] != order[index])
            insertSubview(order[index], index);
    }
}

void TableView::contentOffsetDidChange()
{
    // Scrolling closes a swipe that is not being dragged, then brings the cells in line with the
    // new offset.
    if (m_swipe && !m_swipe->dragging)
        closeSwipe(true);
    layoutVisibleRows();
}

// MARK: Row changes

void TableView::deleteRowsAtIndexPaths(const std::vector<IndexPath>& indexPaths, TableViewRowAnimation animation)
{
    // The expected count for each current section is its rows less the distinct deleted paths that
    // lie in range. Duplicates collapse in the set, and out-of-range paths are ignored.
    const std::set<IndexPath> deleted(indexPaths.begin(), indexPaths.end());
    std::vector<int> expected;
    for (int section = 0; section < numberOfSections(); ++section) {
        const int count = numberOfRowsInSection(section);
        const auto removed = std::count_if(deleted.begin(), deleted.end(), [&](const IndexPath& path) { return path.section == section && path.row >= 0 && path.row < count; });
        expected.push_back(count - static_cast<int>(removed));
    }
    // Maps an old path to its new one: deleted rows vanish, and later rows move up by the number
    // of deleted rows above them in the same section. With rows 1 and 3 deleted, row 4 becomes 2
    // and row 2 becomes 1.
    auto mapRow = [deleted](IndexPath indexPath) -> std::optional<IndexPath> {
        if (deleted.count(indexPath))
            return std::nullopt;
        const auto before = std::count_if(deleted.begin(), deleted.end(), [&](const IndexPath& path) { return path.section == indexPath.section && path.row < indexPath.row; });
        return IndexPath { indexPath.section, indexPath.row - static_cast<int>(before) };
    };
    // The data source must already reflect the change when this runs. Counts that disagree,
    // including a changed number of sections, fall back to a full reload with a warning.
    m_sections = queryRows();
    std::vector<int> actual;
    for (int section = 0; section < numberOfSections(); ++section)
        actual.push_back(numberOfRowsInSection(section));
    if (actual != expected) {
        warn("the data source's row counts do not match the deleted rows; reloading");
        reloadData();
        return;
    }
    applyRowChange(mapRow, {}, animation);
}

void TableView::insertRowsAtIndexPaths(const std::vector<IndexPath>& indexPaths, TableViewRowAnimation animation)
{
    const std::set<IndexPath> inserted(indexPaths.begin(), indexPaths.end());
    std::vector<int> expected;
    for (int section = 0; section < numberOfSections(); ++section) {
        // Every inserted path counts towards its section, with no range check. Paths in sections
        // the table does not have yet add to no entry, so new sections end in a mismatch and a
        // reload.
        const auto added = std::count_if(inserted.begin(), inserted.end(), [&](const IndexPath& path) { return path.section == section; });
        expected.push_back(numberOfRowsInSection(section) + static_cast<int>(added));
    }
    auto mapRow = [inserted](IndexPath indexPath) -> std::optional<IndexPath> {
        // Inserted rows are numbered in the new order: each one at or above the row moves it down.
        IndexPath moved = indexPath;
        for (const auto& path : inserted) {
            // With rows 1 and 2 of section 0 inserted and visited from the top, old row 1 passes
            // row 1 and becomes 2, then passes row 2 and becomes 3; old row 0 stays.
            if (path.section == indexPath.section && path.row <= moved.row)
                ++moved.row;
        }
        return moved;
    };
    m_sections = queryRows();
    std::vector<int> actual;
    for (int section = 0; section < numberOfSections(); ++section)
        actual.push_back(numberOfRowsInSection(section));
    if (actual != expected) {
        warn("the data source's row counts do not match the inserted rows; reloading");
        reloadData();
        return;
    }
    // The inserted paths, already in the new numbering, are passed on so that their cells can fade
    // in.
    applyRowChange(mapRow, indexPaths, animation);
}

void TableView::applyRowChange(const std::function<std::optional<IndexPath>(IndexPath)>& mapRow, const std::vector<IndexPath>& inserted, TableViewRowAnimation animation)
{
    // A swipe or highlight would refer to rows whose numbers are about to change, so both are
    // cleared first.
    closeSwipe(false);
    if (m_touch.row) {
        if (auto cell = cellForRowAtIndexPath(*m_touch.row))
            cell->setHighlighted(false, false);
    }
    m_touch = {};
    // Checks a mapped path against the new geometry the caller has already loaded into m_sections.
    auto exists = [this](const std::optional<IndexPath>& path) { return path && path->row >= 0 && path->row < numberOfRowsInSection(path->section); };

    std::map<IndexPath, std::shared_ptr<TableViewCell>> moved;
    std::vector<std::shared_ptr<TableViewCell>> removed;
    // Visible cells keep their views and are rekeyed under their new paths; cells whose row is
    // gone are collected for removal.
    for (auto& [indexPath, cell] : m_visibleCells) {
        const auto target = mapRow(indexPath);
        if (exists(target))
            moved[*target] = cell;
        else
            removed.push_back(cell);
    }
    m_visibleCells = std::move(moved);
    // The selection follows its row, or is cleared when that row was deleted.
    if (m_selectedRow) {
        const auto target = mapRow(*m_selectedRow);
        m_selectedRow = exists(target) ? target : std::nullopt;
    }
    updateContentSize();

    const bool animated = animation != TableViewRowAnimation::None;
    for (auto& cell : removed) {
        if (!animated) {
            enqueueCell(cell);
            continue;
        }
        // The row fades where it stood, then its cell goes back to its queue.
        m_disappearingCells.push_back(cell);
        // The completion holds only weak pointers. It queues the cell only if the cell is still
        // listed as disappearing, since dropDisappearingCells may already have queued it and
        // emptied the list.
        animate(rowAnimationDuration, [&] { cell->setAlpha(0); }, [weak = weakSelf(), weakCell = std::weak_ptr<TableViewCell>(cell)](bool) {
            auto self = weak.lock();
            auto cell = weakCell.lock();
            if (!self || !cell)
                return;
            auto& cells = self->m_disappearingCells;
            const auto it = std::find(cells.begin(), cells.end(), cell);
            if (it == cells.end())
                return;
            cells.erase(it);
            performWithoutAnimation([&] { cell->setAlpha(1); });
            self->enqueueCell(cell);
        });
    }
    if (!animated) {
        layoutVisibleRows();
        return;
    }
    // Rows below a change slide to their new places.
    animate(rowAnimationDuration, [&] { layoutVisibleRows(); });
    // New cells were created without animation inside that pass. Those for inserted rows are made
    // transparent and then faded in, while cells that merely came into view appear at once.
    for (const auto& indexPath : inserted) {
        if (auto cell = cellForRowAtIndexPath(indexPath)) {
            performWithoutAnimation([&] { cell->setAlpha(0); });
            animate(rowAnimationDuration, [&] { cell->setAlpha(1); });
        }
    }
}

// MARK: Selection

void TableView::selectRowAtIndexPath(std::optional<IndexPath> indexPath, bool animated, TableViewScrollPosition position)
{
    // A programmatic selection that the delegate is not told about. Reselecting the current row
    // leaves its cell selected; a null or invalid path ends with no row selected.
    if (m_selectedRow && m_selectedRow != indexPath) {
        if (auto cell = cellForRowAtIndexPath(*m_selectedRow))
            cell->setSelected(false, animated);
    }
    m_selectedRow.reset();
    if (!indexPath || indexPath->row < 0 || indexPath->row >= numberOfRowsInSection(indexPath->section))
        return;
    m_selectedRow = indexPath;
    if (auto cell = cellForRowAtIndexPath(*indexPath))
        cell->setSelected(true, animated);
    if (position != TableViewScrollPosition::None)
        scrollToRowAtIndexPath(*indexPath, position, animated);
}

void TableView::deselectRowAtIndexPath(IndexPath indexPath, bool animated)
{
    // Only the selected row can be deselected; any other path is ignored.
    if (m_selectedRow != indexPath)
        return;
    m_selectedRow.reset();
    if (auto cell = cellForRowAtIndexPath(indexPath))
        cell->setSelected(false, animated);
}

void TableView::selectRowByTouch(IndexPath indexPath)
{
    // Holds the table alive while the delegate runs, in case a callback drops the last other
    // reference to it.
    const auto keepAlive = weak_from_this().lock();
    auto delegate = this->delegate();
    // A different row that was selected is deselected and reported first. Touching the selected
    // row again reports a selection once more, with no deselection.
    if (m_selectedRow && *m_selectedRow != indexPath) {
        const IndexPath previous = *m_selectedRow;
        deselectRowAtIndexPath(previous, false);
        if (delegate)
            delegate->tableViewDidDeselectRowAtIndexPath(*this, previous);
    }
    m_selectedRow = indexPath;
    if (auto cell = cellForRowAtIndexPath(indexPath))
        cell->setSelected(true, false);
    if (delegate)
        delegate->tableViewDidSelectRowAtIndexPath(*this, indexPath);
}

// MARK: Touches

void TableView::touchesBegan(Point point)
{
    // Each touch starts fresh. While a swipe exists, the touch is spent closing it and selects
    // nothing.
    m_touch = {};
    if (m_swipe) {
        // The first touch after a swipe only closes it.
        m_touch.closesSwipe = true;
        return;
    }
    if (!m_allowsSelection)
        return;
    // The point arrives in window coordinates and is converted into the table's own.
    const auto indexPath = indexPathForRowAtPoint(convertPointFromView(point, nullptr));
    if (!indexPath)
        return;
    // A row whose cell takes no touches cannot be selected.
    if (auto cell = cellForRowAtIndexPath(*indexPath); cell && cell->isUserInteractionEnabled()) {
        m_touch.row = indexPath;
        cell->setHighlighted(true, false);
    }
}

// Moving keeps the highlight; whether the touch selects is decided only when it ends.
void TableView::touchesMoved(Point)
{
}

void TableView::touchesEnded(Point point)
{
    const Touch touch = m_touch;
    m_touch = {};
    if (touch.closesSwipe) {
        closeSwipe(true);
        return;
    }
    if (!touch.row)
        return;
    if (auto cell = cellForRowAtIndexPath(*touch.row))
        cell->setHighlighted(false, false);
    // The row is selected only when the touch ends over the same row it began on.
    if (indexPathForRowAtPoint(convertPointFromView(point, nullptr)) == touch.row)
        selectRowByTouch(*touch.row);
}

void TableView::touchesCancelled()
{
    if (m_touch.row) {
        if (auto cell = cellForRowAtIndexPath(*m_touch.row))
            cell->setHighlighted(false, false);
    }
    m_touch = {};
}

// MARK: Swipe to delete

std::optional<IndexPath> TableView::swipedRow() const
{
    // A swipe whose offset has not moved the cell yet reports no row.
    if (m_swipe && m_swipe->offset > 0)
        return m_swipe->row;
    return std::nullopt;
}

bool TableView::canSwipeRow(IndexPath indexPath) const
{
    // A row can be swiped only when the data source also implements TableViewEditingDataSource and
    // approves the row, and the row has a visible cell to slide.
    auto dataSource = this->dataSource();
    auto* editing = dynamic_cast<TableViewEditingDataSource*>(dataSource.get());
    if (!editing || !cellForRowAtIndexPath(indexPath))
        return false;
    return editing->tableViewCanEditRowAtIndexPath(const_cast<TableView&>(*this), indexPath);
}

void TableView::handlePan(PanGestureRecognizer& recognizer)
{
    const auto state = recognizer.state();
    const Point translation = recognizer.translationInView(this);
    // The choice is made once, when the pan begins. A mostly horizontal pan over a swipeable row
    // becomes a swipe; anything else scrolls.
    if (state == GestureRecognizer::State::Began) {
        bool swiping = false;
        if (std::abs(translation.x) > std::abs(translation.y)) {
            const Point location = recognizer.locationInView(nullptr);
            // The row is found where the pan started, which is the current location less the
            // translation so far, not where the finger is now.
            const auto row = indexPathForRowAtPoint(convertPointFromView({ location.x - translation.x, location.y - translation.y }, nullptr));
            if (row && canSwipeRow(*row)) {
                const bool sameRow = m_swipe && m_swipe->row == *row;
                // A closed row opens to the left; an open one may also be pushed back.
                if (translation.x < 0 || sameRow) {
                    if (m_swipe && !sameRow)
                        closeSwipe(false);
                    // Grabbing the open row again continues from its current offset. A new row
                    // starts closed, after any other open row is snapped shut.
                    const double start = sameRow ? m_swipe->offset : 0;
                    m_swipe = Swipe { *row, start, start, true };
                    swiping = true;
                }
            }
        }
        if (!swiping) {
            // A pan that does not swipe closes any open row, animated, before it scrolls.
            closeSwipe(true);
            ScrollView::handlePan(recognizer);
            return;
        }
    }
    if (!m_swipe || !m_swipe->dragging) {
        ScrollView::handlePan(recognizer);
        return;
    }
    if (state == GestureRecognizer::State::Began || state == GestureRecognizer::State::Changed) {
        // Dragging left by 50 from a closed row gives an offset of 50. During the drag the offset
        // may run past the button, up to the table's width, but never below zero.
        setSwipeOffset(std::clamp(m_swipe->startOffset - translation.x, 0.0, bounds().width()), false);
        return;
    }
    // Lifted: it snaps open when dragged past half the button, else closes.
    m_swipe->dragging = false;
    if (m_swipe->offset >= deleteButtonWidth / 2)
        setSwipeOffset(deleteButtonWidth, true);
    else
        closeSwipe(true);
}

bool TableView::scrollBy(Size delta, Point windowPoint)
{
    // Deltas that are not mainly horizontal, that fall off a swipeable row, or that arrive while a
    // pan is dragging a swipe scroll the content as usual.
    if (std::abs(delta.width) <= std::abs(delta.height))
        return scrollBy(delta);
    const auto row = indexPathForRowAtPoint(convertPointFromView(windowPoint, nullptr));
    if (!row || !canSwipeRow(*row) || (m_swipe && m_swipe->dragging))
        return scrollBy(delta);
    // A delta over another row closes the open one at once and starts a new, closed swipe there.
    if (!m_swipe || m_swipe->row != *row) {
        closeSwipe(false);
        m_swipe = Swipe { *row, 0, 0, false };
    }
    // Positive deltas move the content to the left, as a drag to the left does.
    const double offset = std::clamp(m_swipe->offset + delta.width, 0.0, deleteButtonWidth);
    // At zero the swipe closes. At half the button or more it snaps fully open, animated only when
    // it was not already fully open. In between, the offset follows the deltas.
    if (offset <= 0)
        closeSwipe(true);
    else if (offset >= deleteButtonWidth / 2)
        setSwipeOffset(deleteButtonWidth, m_swipe->offset < deleteButtonWidth);
    else
        setSwipeOffset(offset, false);
    // The delta went to the swipe, so the content is not scrolled.
    return true;
}

void TableView::setSwipeOffset(double offset, bool animated)
{
    // The offset is recorded even when the row's cell is off screen; nothing is shown in that
    // case.
    if (!m_swipe)
        return;
    m_swipe->offset = offset;
    auto cell = cellForRowAtIndexPath(m_swipe->row);
    if (!cell)
        return;
    auto apply = [&] {
        // The cell receives a callback that commits deletion of this row. It captures the row and
        // a weak table, so it does nothing once the table is gone.
        cell->setSwipeOffset(offset, [weak = weakSelf(), row = m_swipe->row] {
            if (auto self = weak.lock())
                self->commitDeletion(row);
        });
    };
    if (animated)
        animate(swipeAnimationDuration, apply);
    else
        performWithoutAnimation(apply);
}

void TableView::closeSwipe(bool animated)
{
    if (!m_swipe)
        return;
    const IndexPath row = m_swipe->row;
    // The swipe is cleared before the cell is reset, so swipedRow already reports none while the
    // closing animation runs.
    m_swipe.reset();
    auto cell = cellForRowAtIndexPath(row);
    if (!cell || cell->swipeOffset() == 0)
        return;
    if (animated)
        animate(swipeAnimationDuration, [&] { cell->setSwipeOffset(0, {}); });
    else
        performWithoutAnimation([&] { cell->setSwipeOffset(0, {}); });
}

void TableView::commitDeletion(IndexPath indexPath)
{
    // Keeps the table alive while the data source commits, in case the commit drops the last other
    // reference to it. The swipe is closed first, so the cell is no longer slid aside.
    const auto keepAlive = weak_from_this().lock();
    closeSwipe(false);
    auto dataSource = this->dataSource();
    if (auto* editing = dynamic_cast<TableViewEditingDataSource*>(dataSource.get()))
        editing->tableViewCommitEditingStyle(*this, TableViewCellEditingStyle::Delete, indexPath);
}

KeyValueResult TableView::setValueForKey(std::string_view key, const std::any& value)
{
    // Each known key converts the value with a KeyValue helper and calls the matching setter. Enum
    // keys accept only the names listed, and unknown keys go to ScrollView.
    if (key == "style") {
        const auto style = enumKeyValue<Style>(value, { { "plain", Style::Plain }, { "grouped", Style::Grouped }, { "insetGrouped", Style::InsetGrouped } });
        return setKeyValue(style, [&](Style style) { setStyle(style); });
    }
    if (key == "rowHeight")
        return setKeyValue(numberKeyValue(value), [&](double height) { setRowHeight(height); });
    if (key == "separatorStyle") {
        const auto style = enumKeyValue<SeparatorStyle>(value, { { "none", SeparatorStyle::None }, { "singleLine", SeparatorStyle::SingleLine } });
        return setKeyValue(style, [&](SeparatorStyle style) { setSeparatorStyle(style); });
    }
    if (key == "separatorInset")
        return setKeyValue(insetsKeyValue(value), [&](EdgeInsets inset) { setSeparatorInset(inset); });
    if (key == "separatorColor")
        return setKeyValue(colorKeyValue(value), [&](Color color) { setSeparatorColor(color); });
    if (key == "allowsSelection")
        return setKeyValue(booleanKeyValue(value), [&](bool allows) { setAllowsSelection(allows); });
    return ScrollView::setValueForKey(key, value);
}

}

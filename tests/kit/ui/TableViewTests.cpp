/*
 * Tests TableView layout, cell creation and reuse, touch selection and scrolling, selected
 * backgrounds, separators, row deletion and insertion, swipe-to-delete, ScrollView insets and
 * dragging, and storyboard prototype cells. Rows is both data source and delegate and tags each
 * cell with section * 1000 + row, so a test can tell which row a cell was last configured for even
 * after it moves. EditableRows adds commit handling that deletes rows. TableOnScreen builds a
 * window holding a laid-out table and counts cells made by its factory. Its rowCenter and drag
 * helpers work in window coordinates, which the window's send methods take.
 */
#include "kit/ui/TableView.h"

#include "kit/ui/Button.h"
#include "kit/ui/ClassRegistry.h"
#include "kit/ui/ImageView.h"
#include "kit/ui/Label.h"
#include "kit/ui/Storyboard.h"
#include "kit/ui/TableViewCell.h"
#include "kit/ui/ViewController.h"
#include "kit/ui/Window.h"
#include "tests/support/MainLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

using namespace kit;

namespace {

using Phase = Window::TouchPhase;

// Rows per section, heights by a function (else the table's rowHeight); every cell carries
// its row in its tag, and selections are recorded.
class Rows : public TableViewDataSource, public TableViewDelegate {
public:
    // One entry per section; numberOfSectionsInTableView returns its size. The default is a single
    // section of 20 rows.
    std::vector<int> counts { 20 };
    // When empty, heights come from the base TableViewDelegate's answer.
    std::function<double(IndexPath)> height;
    std::vector<IndexPath> selections;

    int numberOfSectionsInTableView(TableView&) override { return static_cast<int>(counts.size()); }
    // Indexes counts without a check, so section must be below counts.size().
    int tableViewNumberOfRowsInSection(TableView&, int section) override { return counts[static_cast<size_t>(section)]; }
    std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& tableView, IndexPath indexPath) override
    {
        auto cell = tableView.dequeueReusableCellWithIdentifier("cell", indexPath);
        // For example, section 1 row 2 gets tag 1002. The tag is rewritten each time a dequeued
        // cell is handed out, so it names the row the cell was last configured for.
        cell->setTag(indexPath.section * 1000 + indexPath.row);
        return cell;
    }
    double tableViewHeightForRowAtIndexPath(TableView& tableView, IndexPath indexPath) override
    {
        return height ? height(indexPath) : TableViewDelegate::tableViewHeightForRowAtIndexPath(tableView, indexPath);
    }
    void tableViewDidSelectRowAtIndexPath(TableView&, IndexPath indexPath) override { selections.push_back(indexPath); }
};

// Rows that can be deleted: the commit removes the row from the data and from the table.
class EditableRows : public Rows, public TableViewEditingDataSource {
public:
    std::vector<IndexPath> commits;

    // Records every commit, but only the Delete style changes the data and the table.
    void tableViewCommitEditingStyle(TableView& tableView, TableViewCellEditingStyle style, IndexPath indexPath) override
    {
        commits.push_back(indexPath);
        if (style != TableViewCellEditingStyle::Delete)
            return;
        // The data count drops before deleteRowsAtIndexPaths is called, so the table finds the new
        // count consistent with the deletion; the test below shows that a mismatched count makes
        // it reload everything.
        --counts[static_cast<size_t>(indexPath.section)];
        tableView.deleteRowsAtIndexPaths({ indexPath }, TableViewRowAnimation::Fade);
    }
};

// A 320 x 220 table at the top of a window, with cells counted as they are made.
struct TableOnScreen {
    // Members are built in declaration order, so the MainLoop exists before the window and table
    // are made and outlives them.
    explicit TableOnScreen(std::shared_ptr<Rows> source = std::make_shared<Rows>())
        : rows(std::move(source))
    {
        // Every cell the table creates for "cell" passes through this factory, so created tells
        // whether cells were reused instead of made.
        table->registerCell("cell", [this] {
            ++created;
            return std::make_shared<TableViewCell>();
        });
        table->setDataSource(rows);
        // The same object serves as data source and delegate, so heights and selections both come
        // from rows.
        table->setDelegate(rows);
        window->addSubview(table);
        // Laying out here makes the visible cells exist before any test code runs.
        window->layoutIfNeeded();
    }

    // The middle of a row, in window coordinates.
    Point rowCenter(IndexPath indexPath) const
    {
        const Rect row = table->rectForRowAtIndexPath(indexPath);
        return table->convertPointToView({ row.midX(), row.midY() }, nullptr);
    }
    void drag(Point from, Point to, int steps = 10)
    {
        window->sendTouch(Phase::Began, from);
        // t runs from 1/steps to 1, so the moves are evenly spaced and the last lands on to; a
        // 120-point drag in 10 steps moves 12 points per touch.
        for (int step = 1; step <= steps; ++step) {
            const double t = double(step) / steps;
            window->sendTouch(Phase::Moved, { from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t });
        }
        window->sendTouch(Phase::Ended, to);
    }
    std::vector<int> visibleTags() const
    {
        std::vector<int> tags;
        // Tags come out in visibleCells order, which the tests compare as rows from top to bottom.
        for (const auto& cell : table->visibleCells())
            tags.push_back(cell->tag());
        return tags;
    }

    vexo::test::MainLoop loop;
    std::shared_ptr<Rows> rows;
    std::shared_ptr<Window> window { std::make_shared<Window>(Rect { 0, 0, 320, 480 }) };
    std::shared_ptr<TableView> table { std::make_shared<TableView>(Rect { 0, 0, 320, 220 }) };
    int created { 0 };
};

}

TEST(TableView, laysRowsOutTopToBottomFromRowHeightOrDelegateHeights)
{
    struct Case {
        const char* name;
        std::vector<int> counts;
        std::function<double(IndexPath)> height;
        double footerHeight;
        std::vector<std::pair<IndexPath, Rect>> rows;
        double contentHeight;
        double pointY;
        std::optional<IndexPath> rowAtPoint;
    };
    // In the second case the heights are 30 + 10 * row. Section 0 takes 30 and 40 points, so
    // section 1 starts at 70; its rows 0 to 2 sit at 70, 100 and 140, ending at 190. y 75 lands in
    // row (1, 0). In the footer case two 44-point rows take 88 points and the footer adds 50, for
    // 138; y 100 falls on the footer, so no row is found.
    const Case cases[] = {
        { "row height", { 3 }, {}, 0, { { { 0, 0 }, { 0, 0, 320, 44 } }, { { 0, 2 }, { 0, 88, 320, 44 } } }, 132, 100, IndexPath { 0, 2 } },
        { "delegate heights over two sections", { 2, 3 }, [](IndexPath p) { return 30.0 + 10 * p.row; }, 0,
            { { { 0, 1 }, { 0, 30, 320, 40 } }, { { 1, 0 }, { 0, 70, 320, 30 } }, { { 1, 2 }, { 0, 140, 320, 50 } } }, 190, 75, IndexPath { 1, 0 } },
        { "footer under the rows", { 2 }, {}, 50, { { { 0, 1 }, { 0, 44, 320, 44 } } }, 138, 100, std::nullopt },
        { "no rows", { 0 }, {}, 0, {}, 0, 10, std::nullopt },
    };
    for (const auto& c : cases) {
        auto rows = std::make_shared<Rows>();
        rows->counts = c.counts;
        rows->height = c.height;
        TableOnScreen screen(rows);
        // The footer is set after the first layout, so the table is laid out again before its
        // frame is read.
        if (c.footerHeight > 0) {
            auto footer = View::make({ 0, 0, 10, c.footerHeight });
            screen.table->setTableFooterView(footer);
            screen.table->layoutIfNeeded();
            EXPECT_EQ(footer->frame(), (Rect { 0, c.contentHeight - c.footerHeight, 320, c.footerHeight })) << c.name;
        }
        EXPECT_EQ(screen.table->contentSize(), (Size { 320, c.contentHeight })) << c.name;
        for (const auto& [indexPath, frame] : c.rows) {
            auto cell = screen.table->cellForRowAtIndexPath(indexPath);
            ASSERT_TRUE(cell) << c.name;
            EXPECT_EQ(cell->frame(), frame) << c.name;
            EXPECT_EQ(cell->tag(), indexPath.section * 1000 + indexPath.row) << c.name;
            // Each cell's content view fills the cell's own bounds.
            EXPECT_EQ(cell->contentView()->frame(), (Rect { 0, 0, frame.width(), frame.height() })) << c.name;
        }
        EXPECT_EQ(screen.table->indexPathForRowAtPoint({ 10, c.pointY }), c.rowAtPoint) << c.name;
    }
}

TEST(TableView, onlyVisibleRowsHaveCellsAndScrolledAwayCellsAreReused)
{
    auto rows = std::make_shared<Rows>();
    rows->counts = { 100 };
    TableOnScreen screen(rows);
    // 220 points show rows 0 to 4.
    EXPECT_EQ(screen.visibleTags(), (std::vector<int> { 0, 1, 2, 3, 4 }));
    EXPECT_EQ(screen.created, 5);

    // Wheel all the way down, ten points at a time.
    while (screen.window->sendScroll({ 160, 100 }, { 0, 10 })) { }
    // 100 rows of 44 points make 4400 points of content; with a 220-point table the last offset is
    // 4180.
    EXPECT_EQ(screen.table->contentOffset().y, 100 * 44 - 220);
    EXPECT_EQ(screen.visibleTags(), (std::vector<int> { 95, 96, 97, 98, 99 }));
    // At most six rows were ever on screen at once; nothing more was made.
    EXPECT_EQ(screen.created, 6);
    for (const auto& cell : screen.table->visibleCells())
        EXPECT_EQ(cell->superview(), screen.table);
    const auto cellsInTable = std::count_if(screen.table->subviews().begin(), screen.table->subviews().end(),
        [](const auto& view) { return std::dynamic_pointer_cast<TableViewCell>(view) != nullptr; });
    // Only the five visible cells are subviews; the sixth made cell is not in the table's
    // hierarchy.
    EXPECT_EQ(cellsInTable, 5);

    // Reloading hands the same cells out again.
    screen.table->reloadData();
    screen.table->layoutIfNeeded();
    EXPECT_EQ(screen.visibleTags(), (std::vector<int> { 95, 96, 97, 98, 99 }));
    EXPECT_EQ(screen.created, 6);
}

TEST(TableView, tapSelectsTheRowOnceAndDragScrollsWithoutSelecting)
{
    TableOnScreen screen;
    // A single tap selects a row, reports it once to the delegate and marks its cell selected.
    screen.window->sendTap(screen.rowCenter({ 0, 2 }));
    EXPECT_EQ(screen.rows->selections, (std::vector<IndexPath> { { 0, 2 } }));
    EXPECT_EQ(screen.table->indexPathForSelectedRow(), (IndexPath { 0, 2 }));
    EXPECT_TRUE(screen.table->cellForRowAtIndexPath({ 0, 2 })->isSelected());

    // A touch on a label inside the cell reaches the table through the cell.
    auto label = Label::make({ 0, 0, 100, 44 });
    label->setUserInteractionEnabled(true);
    screen.table->cellForRowAtIndexPath({ 0, 3 })->contentView()->addSubview(label);
    screen.window->sendTap(screen.rowCenter({ 0, 3 }));
    EXPECT_EQ(screen.rows->selections, (std::vector<IndexPath> { { 0, 2 }, { 0, 3 } }));
    // Selecting row 3 unselected row 2, so only one row is selected at a time.
    EXPECT_FALSE(screen.table->cellForRowAtIndexPath({ 0, 2 })->isSelected());

    // Touch down highlights; the drag that follows scrolls, lifts the highlight and selects nothing.
    const Point start = screen.rowCenter({ 0, 1 });
    screen.window->sendTouch(Phase::Began, start);
    auto cell = screen.table->cellForRowAtIndexPath({ 0, 1 });
    EXPECT_TRUE(cell->isHighlighted());
    // Each move goes 10 points up. By the second move, 20 points from the start, the touch has
    // become a scroll: the cell is still the same one and its highlight is gone.
    for (int step = 1; step <= 10; ++step) {
        screen.window->sendTouch(Phase::Moved, { start.x, start.y - 10 * step });
        if (step == 2) {
            EXPECT_EQ(screen.table->cellForRowAtIndexPath({ 0, 1 }), cell);
            EXPECT_FALSE(cell->isHighlighted());
        }
    }
    screen.window->sendTouch(Phase::Ended, { start.x, start.y - 100 });
    // Ten moves of 10 points give an offset of 100.
    EXPECT_EQ(screen.table->contentOffset().y, 100);
    EXPECT_EQ(screen.rows->selections.size(), 2u);
    // The drag reported no selection and left row 3 selected.
    EXPECT_EQ(screen.table->indexPathForSelectedRow(), (IndexPath { 0, 3 }));

    // A drag past the end stops at the last row.
    screen.drag({ 160, 200 }, { 160, -2000 });
    // 20 rows make 880 points of content, so the offset stops at 880 - 220 = 660.
    EXPECT_EQ(screen.table->contentOffset().y, 20 * 44 - 220);

    // With selection off, a tap calls no delegate and no row is reported selected afterwards.
    screen.table->setAllowsSelection(false);
    screen.window->sendTap({ 160, 100 });
    EXPECT_EQ(screen.rows->selections.size(), 2u);
    EXPECT_FALSE(screen.table->indexPathForSelectedRow());
}

TEST(TableViewCell, selectedBackgroundIsInTheCellOnlyWhileSelectedOrHighlighted)
{
    struct Case {
        bool highlighted;
        bool selected;
        TableViewCell::SelectionStyle style;
        bool shown;
    };
    // The background appears only while the cell is highlighted or selected, and never with
    // SelectionStyle::None.
    const Case cases[] = {
        { false, false, TableViewCell::SelectionStyle::Default, false },
        { true, false, TableViewCell::SelectionStyle::Default, true },
        { false, true, TableViewCell::SelectionStyle::Gray, true },
        { true, true, TableViewCell::SelectionStyle::None, false },
    };
    for (const auto& c : cases) {
        auto cell = std::make_shared<TableViewCell>();
        auto background = View::make();
        cell->setSelectedBackgroundView(background);
        cell->setSelectionStyle(c.style);
        cell->setHighlighted(c.highlighted);
        cell->setSelected(c.selected, true);
        EXPECT_EQ(background->superview() == cell, c.shown) << c.highlighted << c.selected;
        if (c.shown) {
            // Behind the content view.
            const auto& subviews = cell->subviews();
            // An earlier position in subviews means the background is drawn behind the content
            // view.
            EXPECT_LT(std::find(subviews.begin(), subviews.end(), background), std::find(subviews.begin(), subviews.end(), cell->contentView()));
        }
        cell->setHighlighted(false);
        cell->setSelected(false);
        // Clearing both highlight and selection removes the background again.
        EXPECT_FALSE(background->superview());
    }

    // A new view set while selected takes the old one's place; reuse clears the selection.
    auto cell = std::make_shared<TableViewCell>();
    auto first = View::make();
    auto second = View::make();
    cell->setSelectedBackgroundView(first);
    cell->setSelected(true);
    // Set while selected, the new view replaces the old one in the cell right away.
    cell->setSelectedBackgroundView(second);
    EXPECT_FALSE(first->superview());
    EXPECT_EQ(second->superview(), cell);
    // prepareForReuse clears the selection and takes the background out with it.
    cell->prepareForReuse();
    EXPECT_FALSE(cell->isSelected());
    EXPECT_FALSE(second->superview());

    // Without a view of its own, a selected cell shows a plain coloured one behind its content.
    auto plain = std::make_shared<TableViewCell>();
    plain->setSelected(true);
    // The first subview, the one drawn at the back, is no longer the content view, so a default
    // background was put in front of nothing else.
    ASSERT_NE(plain->subviews().front(), plain->contentView());
    EXPECT_TRUE(plain->subviews().front()->backgroundColor());
    EXPECT_EQ(plain->accessibilityRole(), AccessibilityRole::Row);

    // Held through a touch on the table.
    TableOnScreen screen;
    // The table's own cell for row 0, given a background of the test's making.
    auto held = screen.table->cellForRowAtIndexPath({ 0, 0 });
    auto heldBackground = View::make();
    held->setSelectedBackgroundView(heldBackground);
    // Touch down highlights the cell, which adds the background; a cancelled touch removes it
    // again.
    screen.window->sendTouch(Phase::Began, screen.rowCenter({ 0, 0 }));
    EXPECT_EQ(heldBackground->superview(), held);
    screen.window->sendTouch(Phase::Cancelled, screen.rowCenter({ 0, 0 }));
    EXPECT_FALSE(heldBackground->superview());
}

TEST(TableView, separatorsFollowTheTableAndTheCellInsets)
{
    struct Case {
        const char* name;
        TableView::SeparatorStyle style;
        EdgeInsets tableInset;
        std::optional<EdgeInsets> cellInset;
        Rect frame;
        bool hidden;
    };
    // Cells are 44 points tall, so the 0.5-point line sits at y 43.5. EdgeInsets read top, left,
    // bottom, right. A 15-point left inset gives x 15 and width 305. A cell inset, even all zero,
    // replaces the table's, giving the full 320. Insets of 20 and 30 leave 320 - 50 = 270. With
    // the None style the frame is still laid out and the line is only hidden.
    const Case cases[] = {
        { "table inset", TableView::SeparatorStyle::SingleLine, { 0, 15, 0, 0 }, std::nullopt, { 15, 43.5, 305, 0.5 }, false },
        { "cell inset wins", TableView::SeparatorStyle::SingleLine, { 0, 15, 0, 0 }, EdgeInsets {}, { 0, 43.5, 320, 0.5 }, false },
        { "both sides", TableView::SeparatorStyle::SingleLine, { 0, 20, 0, 30 }, std::nullopt, { 20, 43.5, 270, 0.5 }, false },
        { "none", TableView::SeparatorStyle::None, { 0, 15, 0, 0 }, std::nullopt, { 15, 43.5, 305, 0.5 }, true },
    };
    for (const auto& c : cases) {
        TableOnScreen screen;
        screen.table->setSeparatorStyle(c.style);
        screen.table->setSeparatorInset(c.tableInset);
        screen.table->setSeparatorColor(Color::systemRed());
        auto cell = screen.table->cellForRowAtIndexPath({ 0, 1 });
        if (c.cellInset)
            cell->setSeparatorInset(*c.cellInset);
        cell->layoutIfNeeded();
        const auto& separator = cell->separatorView();
        EXPECT_EQ(separator->superview(), cell) << c.name;
        EXPECT_EQ(separator->frame(), c.frame) << c.name;
        EXPECT_EQ(separator->isHidden(), c.hidden) << c.name;
        EXPECT_EQ(separator->backgroundColor(), Color::systemRed()) << c.name;
    }
}

TEST(TableView, deletedAndInsertedRowsMoveTheOtherCellsAndTheSelection)
{
    auto rows = std::make_shared<Rows>();
    rows->counts = { 6 };
    TableOnScreen screen(rows);
    // Selecting from code does not call the delegate.
    screen.table->selectRowAtIndexPath(IndexPath { 0, 3 }, false, TableViewScrollPosition::None);
    EXPECT_TRUE(rows->selections.empty());

    // The count is lowered to match the two deletions, so the table updates in place and does not
    // reload.
    rows->counts = { 4 };
    screen.table->deleteRowsAtIndexPaths({ { 0, 0 }, { 0, 2 } }, TableViewRowAnimation::Fade);
    // The cells of old rows 1, 3 and 4 move up to rows 0 to 2 (tags are the rows they were
    // made for); row 3, old row 5, comes into view with a new cell.
    EXPECT_EQ(screen.visibleTags(), (std::vector<int> { 1, 3, 4, 3 }));
    // Rows 0 and 2 were removed above the selected row 3, so the selection moves up to row 1.
    EXPECT_EQ(screen.table->indexPathForSelectedRow(), (IndexPath { 0, 1 }));
    // Four rows of 44 points.
    EXPECT_EQ(screen.table->contentSize().height, 4 * 44);
    EXPECT_EQ(screen.table->cellForRowAtIndexPath({ 0, 1 })->frame().y(), 44);
    // Once the fade has run, only the four visible cells remain subviews of the table.
    screen.loop.runFor(0.5);
    EXPECT_EQ(std::count_if(screen.table->subviews().begin(), screen.table->subviews().end(),
                  [](const auto& view) { return std::dynamic_pointer_cast<TableViewCell>(view) != nullptr; }),
        4);

    rows->counts = { 5 };
    // The new row 0 gets a freshly configured cell tagged 0; the others shift down one row, and
    // the selection moves from row 1 to row 2 with its cell.
    screen.table->insertRowsAtIndexPaths({ { 0, 0 } }, TableViewRowAnimation::None);
    EXPECT_EQ(screen.visibleTags(), (std::vector<int> { 0, 1, 3, 4, 3 }));
    EXPECT_EQ(screen.table->indexPathForSelectedRow(), (IndexPath { 0, 2 }));
    EXPECT_TRUE(screen.table->cellForRowAtIndexPath({ 0, 2 })->isSelected());

    // Counts that do not match the change reload the whole table.
    rows->counts = { 2 };
    // Four rows now and one deletion would leave three; the data source says two, so the table
    // reloads and every visible cell is configured again.
    screen.table->deleteRowsAtIndexPaths({ { 0, 0 } }, TableViewRowAnimation::None);
    screen.table->layoutIfNeeded();
    EXPECT_EQ(screen.visibleTags(), (std::vector<int> { 0, 1 }));
}

TEST(TableView, swipeToTheLeftRevealsDeleteWhoseTapCommitsTheDeletion)
{
    auto rows = std::make_shared<EditableRows>();
    rows->counts = { 5 };
    TableOnScreen screen(rows);
    const Point row1 = screen.rowCenter({ 0, 1 });

    // Drags 120 points left over row 1 in ten moves.
    screen.drag(row1, { row1.x - 120, row1.y });
    screen.loop.runFor(0.3);
    EXPECT_EQ(screen.table->swipedRow(), (IndexPath { 0, 1 }));
    // The drag swiped the row and did not scroll the table sideways.
    EXPECT_EQ(screen.table->contentOffset().x, 0);
    EXPECT_TRUE(rows->selections.empty());
    auto button = screen.table->cellForRowAtIndexPath({ 0, 1 })->deleteButton();
    ASSERT_TRUE(button);
    EXPECT_EQ(button->title(), "Delete");
    // In cell coordinates the button sits at the trailing edge and fills the row's height.
    EXPECT_EQ(button->frame(), (Rect { 320 - TableView::deleteButtonWidth, 0, TableView::deleteButtonWidth, 44 }));

    // The tap commits the deletion, and EditableRows removes the row from the data and the table.
    screen.window->sendTap(button->convertPointToView({ button->bounds().midX(), button->bounds().midY() }, nullptr));
    EXPECT_EQ(rows->commits, (std::vector<IndexPath> { { 0, 1 } }));
    EXPECT_FALSE(screen.table->swipedRow());
    EXPECT_EQ(screen.table->numberOfRowsInSection(0), 4);
    // Rows 2 to 4 keep their cells and tags, moving up into rows 1 to 3.
    EXPECT_EQ(screen.visibleTags(), (std::vector<int> { 0, 2, 3, 4 }));
    EXPECT_TRUE(rows->selections.empty());
}

TEST(TableView, swipeNeedsAnEditingDataSourceAndALongEnoughDragAndTheNextTapOnlyClosesIt)
{
    {
        // Plain Rows has no editing data source, so even a long drag opens nothing.
        TableOnScreen plain;
        const Point row = plain.rowCenter({ 0, 1 });
        plain.drag(row, { row.x - 120, row.y });
        EXPECT_FALSE(plain.table->swipedRow());
        EXPECT_FALSE(plain.table->cellForRowAtIndexPath({ 0, 1 })->deleteButton());
    }
    auto rows = std::make_shared<EditableRows>();
    TableOnScreen screen(rows);
    const Point row = screen.rowCenter({ 0, 2 });
    // A 30-point drag is too short to leave the row open.
    screen.drag(row, { row.x - 30, row.y });
    screen.loop.runFor(0.3);
    EXPECT_FALSE(screen.table->swipedRow());

    screen.drag(row, { row.x - 100, row.y });
    screen.loop.runFor(0.3);
    EXPECT_EQ(screen.table->swipedRow(), (IndexPath { 0, 2 }));
    // A tap elsewhere while a row is open only closes it: no selection and no commit.
    screen.window->sendTap(screen.rowCenter({ 0, 0 }));
    screen.loop.runFor(0.3);
    EXPECT_FALSE(screen.table->swipedRow());
    EXPECT_TRUE(rows->selections.empty());
    EXPECT_TRUE(rows->commits.empty());
    // The closed row's content view is back at x 0.
    EXPECT_EQ(screen.table->cellForRowAtIndexPath({ 0, 2 })->contentView()->frame().x(), 0);
}

TEST(ScrollView, adjustedContentInsetAddsTheWindowSafeAreaForTheAutomaticBehaviour)
{
    using Behavior = ScrollView::ContentInsetAdjustmentBehavior;
    struct Case {
        const char* name;
        bool inWindow;
        Rect frame;
        Behavior behavior;
        EdgeInsets contentInset;
        EdgeInsets adjusted;
    };
    // The window's safe area is 47 at the top and 34 at the bottom. Filling the window with
    // Automatic adds it to the own inset: 10 + 47 = 57 and 0 + 34 = 34. A frame from y 100 to 700
    // touches neither inset edge, so only the own inset stays. Never, or no window, leaves the own
    // inset unchanged.
    const Case cases[] = {
        { "no window", false, { 0, 0, 390, 844 }, Behavior::Automatic, { 5, 0, 7, 0 }, { 5, 0, 7, 0 } },
        { "full window", true, { 0, 0, 390, 844 }, Behavior::Automatic, { 10, 0, 0, 0 }, { 57, 0, 34, 0 } },
        { "never", true, { 0, 0, 390, 844 }, Behavior::Never, { 10, 0, 0, 0 }, { 10, 0, 0, 0 } },
        { "clear of the edges", true, { 0, 100, 390, 600 }, Behavior::Automatic, { 10, 0, 0, 0 }, { 10, 0, 0, 0 } },
    };
    for (const auto& c : cases) {
        vexo::test::MainLoop loop;
        auto window = std::make_shared<Window>(Rect { 0, 0, 390, 844 });
        window->setWindowSafeAreaInsets({ 47, 0, 34, 0 });
        auto scrollView = std::make_shared<ScrollView>(c.frame);
        scrollView->setContentSize({ 390, 2000 });
        scrollView->setContentInsetAdjustmentBehavior(c.behavior);
        scrollView->setContentInset(c.contentInset);
        if (c.inWindow)
            window->addSubview(scrollView);
        scrollView->layoutIfNeeded();
        EXPECT_EQ(scrollView->adjustedContentInset(), c.adjusted) << c.name;
        // Content resting at the top stays at the top edge, and scrolls down to the bottom one.
        EXPECT_EQ(scrollView->contentOffset().y, -c.adjusted.top) << c.name;
        EXPECT_TRUE(scrollView->scrollBy({ 0, 5000 })) << c.name;
        // The last offset is content height plus bottom inset minus frame height; in the full
        // window case that is 2000 + 34 - 844 = 1190.
        EXPECT_EQ(scrollView->contentOffset().y, 2000 + c.adjusted.bottom - c.frame.height()) << c.name;
        // Already at the bottom, a further scroll moves nothing and returns false.
        EXPECT_FALSE(scrollView->scrollBy({ 0, 10 })) << c.name;
    }
}

TEST(ScrollView, dragMovesTheOffsetWithTheFingerAndReportsEachScroll)
{
    vexo::test::MainLoop loop;
    auto window = std::make_shared<Window>(Rect { 0, 0, 300, 300 });
    auto scrollView = std::make_shared<ScrollView>(Rect { 0, 0, 300, 300 });
    scrollView->setContentSize({ 300, 1000 });
    window->addSubview(scrollView);
    EXPECT_TRUE(scrollView->clipsToBounds());
    int scrolls = 0;
    scrollView->onDidScroll = [&](ScrollView&) { ++scrolls; };

    window->sendTouch(Phase::Began, { 150, 250 });
    window->sendTouch(Phase::Moved, { 150, 200 });
    EXPECT_TRUE(scrollView->isDragging());
    // The finger moved up 50 points, so the offset follows by 50.
    EXPECT_EQ(scrollView->contentOffset(), (Point { 0, 50 }));
    window->sendTouch(Phase::Moved, { 150, 100 });
    window->sendTouch(Phase::Ended, { 150, 100 });
    EXPECT_FALSE(scrollView->isDragging());
    EXPECT_EQ(scrollView->contentOffset(), (Point { 0, 150 }));
    // Two moves gave two scroll reports; touch down and touch up gave none.
    EXPECT_EQ(scrolls, 2);
    // The offset is kept as the bounds' origin.
    EXPECT_EQ(scrollView->bounds().origin, scrollView->contentOffset());

    // Dragging down at the top goes nowhere; switched off, a drag does nothing at all.
    scrollView->setContentOffset({ 0, 0 });
    window->sendTouch(Phase::Began, { 150, 100 });
    // Dragging down from the top would need a negative offset, so the offset stays at 0.
    window->sendTouch(Phase::Moved, { 150, 250 });
    window->sendTouch(Phase::Ended, { 150, 250 });
    EXPECT_EQ(scrollView->contentOffset(), (Point { 0, 0 }));
    scrollView->setScrollEnabled(false);
    window->sendTouch(Phase::Began, { 150, 250 });
    window->sendTouch(Phase::Moved, { 150, 100 });
    window->sendTouch(Phase::Ended, { 150, 100 });
    EXPECT_EQ(scrollView->contentOffset(), (Point { 0, 0 }));
    // With scrolling disabled, a wheel scroll is refused as well.
    EXPECT_FALSE(window->sendScroll({ 150, 150 }, { 0, 40 }));
}

namespace {

class PrototypeCell : public TableViewCell {
public:
    std::weak_ptr<Label> title;
    std::weak_ptr<ImageView> icon;

    // Names it does not know fall through to TableViewCell.
    bool connectOutlet(std::string_view name, const std::shared_ptr<Object>& object) override
    {
        if (name == "title")
            return assignOutlet(title, object);
        if (name == "icon")
            return assignOutlet(icon, object);
        return TableViewCell::connectOutlet(name, object);
    }
};

class TableScreen : public ViewController, public TableViewDataSource, public TableViewDelegate {
public:
    // A weak reference, so the outlet does not own the table.
    std::weak_ptr<TableView> table;
    std::vector<IndexPath> selections;

    bool connectOutlet(std::string_view name, const std::shared_ptr<Object>& object) override
    {
        if (name == "table")
            return assignOutlet(table, object);
        return ViewController::connectOutlet(name, object);
    }
    int tableViewNumberOfRowsInSection(TableView&, int) override { return 3; }
    // Fills each prototype cell's title with its row number, if the cast and the title lock both
    // succeed.
    std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& tableView, IndexPath indexPath) override
    {
        auto cell = std::dynamic_pointer_cast<PrototypeCell>(tableView.dequeueReusableCellWithIdentifier("cell", indexPath));
        if (auto title = cell ? cell->title.lock() : nullptr)
            title->setText("Row " + std::to_string(indexPath.row));
        return cell;
    }
    void tableViewDidSelectRowAtIndexPath(TableView&, IndexPath indexPath) override { selections.push_back(indexPath); }
};

}

TEST(TableView, storyboardPrototypesMakeFreshCellsWithTheirOwnOutlets)
{
    vexo::test::MainLoop loop;
    // Registering the names lets the storyboard's class strings create these test classes.
    ClassRegistry::shared().registerClass<PrototypeCell>("TestPrototypeCell");
    ClassRegistry::shared().registerClass<TableScreen>("TestTableScreen");
    auto storyboard = Storyboard::fromJSON("Test", json::Value::parse(R"({
        "initialViewController": "list",
        "scenes": { "list": { "class": "TestTableScreen", "view": {
            "class": "View", "frame": [0, 0, 390, 844], "subviews": [
                { "class": "TableView", "id": "table", "frame": [0, 100, 390, 400],
                  "dataSource": "owner", "delegate": "owner",
                  "properties": { "rowHeight": 60, "separatorStyle": "none", "contentInsetAdjustmentBehavior": "never" },
                  "prototypes": [ {
                      "reuseIdentifier": "cell", "class": "TestPrototypeCell", "frame": [0, 0, 390, 60],
                      "properties": { "selectionStyle": "none", "separatorInset": [0, 0, 0, 0] },
                      "subviews": [
                          { "class": "ImageView", "id": "icon", "frame": [10, 10, 40, 40] },
                          { "class": "Label", "id": "title", "frame": [60, 10, 300, 40], "autoresizing": ["flexibleWidth"] }
                      ],
                      "outlets": { "title": "title", "icon": "icon" } } ] }
            ] },
            "outlets": { "table": "table" } } }
    })"));
    auto screen = std::dynamic_pointer_cast<TableScreen>(storyboard->instantiateInitialViewController());
    ASSERT_TRUE(screen);
    auto window = std::make_shared<Window>(Rect { 0, 0, 390, 844 });
    window->setRootViewController(screen);
    window->makeKeyAndVisible();
    // Running the loop lets the screen's view load and its table lay out its rows.
    loop.runUntilIdle();

    auto table = screen->table.lock();
    ASSERT_TRUE(table);
    // The data source is compared as a TableViewDataSource pointer, since that base's address
    // inside TableScreen can differ from the object's own.
    EXPECT_EQ(table->dataSource().get(), static_cast<TableViewDataSource*>(screen.get()));
    EXPECT_EQ(table->rowHeight(), 60);
    EXPECT_EQ(table->separatorStyle(), TableView::SeparatorStyle::None);
    const auto cells = table->visibleCells();
    ASSERT_EQ(cells.size(), 3u);
    std::vector<std::shared_ptr<Label>> titles;
    for (size_t row = 0; row < cells.size(); ++row) {
        auto cell = std::dynamic_pointer_cast<PrototypeCell>(cells[row]);
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->reuseIdentifier(), "cell");
        EXPECT_EQ(cell->selectionStyle(), TableViewCell::SelectionStyle::None);
        EXPECT_EQ(cell->separatorInset(), EdgeInsets {});
        // Rows stack at 60-point steps from the storyboard's rowHeight.
        EXPECT_EQ(cell->frame(), (Rect { 0, 60.0 * double(row), 390, 60 }));
        auto title = cell->title.lock();
        ASSERT_TRUE(title);
        ASSERT_TRUE(cell->icon.lock());
        EXPECT_EQ(title->superview(), cell->contentView());
        EXPECT_EQ(cell->icon.lock()->superview(), cell->contentView());
        EXPECT_EQ(title->text(), "Row " + std::to_string(row));
        titles.push_back(title);
    }
    // Different label objects show that each cell built its own copy of the prototype's subviews.
    EXPECT_NE(titles[0], titles[1]);

    // The table's delegate is the screen too: a tap on a row reaches it.
    window->sendTap({ 200, 100 + 60 + 30 });
    // The table starts at y 100 and its insets are not adjusted, so y 190 is the middle of row 1.
    EXPECT_EQ(screen->selections, (std::vector<IndexPath> { { 0, 1 } }));
}

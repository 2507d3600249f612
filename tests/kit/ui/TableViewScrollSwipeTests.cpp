/*
 * Tests that a sideways wheel scroll over a table row drives swipe-to-delete. A short scroll
 * leaves the row shut, a longer one snaps the Delete button open, and an opposite one closes it. A
 * tap on the open button reaches the editing data source, and a vertical scroll still moves the
 * table. DeletableRows records each commit but never changes its row count.
 */
#include "kit/ui/TableView.h"

#include "kit/ui/Button.h"
#include "kit/ui/TableViewCell.h"
#include "kit/ui/Window.h"
#include "tests/support/MainLoop.h"

#include <gtest/gtest.h>

using namespace kit;

namespace {

// Ten deletable rows of 44 points in a 320 x 220 table at the top of a window.
class DeletableRows : public TableViewDataSource, public TableViewEditingDataSource {
public:
    int count { 10 };
    std::vector<IndexPath> commits;

    int tableViewNumberOfRowsInSection(TableView&, int) override { return count; }
    std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& tableView, IndexPath indexPath) override
    {
        return tableView.dequeueReusableCellWithIdentifier("cell", indexPath);
    }
    // Only records the index path; the table's rows are left as they are.
    void tableViewCommitEditingStyle(TableView&, TableViewCellEditingStyle, IndexPath indexPath) override { commits.push_back(indexPath); }
};

}

TEST(TableViewScrollSwipe, aSidewaysScrollOverARowOpensAndClosesItsDeleteButton)
{
    vexo::test::MainLoop loop;
    auto window = std::make_shared<Window>(Rect { 0, 0, 320, 480 });
    auto table = std::make_shared<TableView>(Rect { 0, 0, 320, 220 });
    auto rows = std::make_shared<DeletableRows>();
    table->registerCell<TableViewCell>("cell");
    table->setDataSource(rows);
    window->addSubview(table);
    window->layoutIfNeeded();
    // Row 2 spans y 88 to 132, so y 110 is its middle.
    const Point overRow2 { 160, 2 * 44 + 22 };

    // A little does not open it; past half the button it snaps open.
    EXPECT_TRUE(window->sendScroll(overRow2, { 20, 2 }));
    // After 20 points sideways, either no row is swiped or the cell has not yet opened to the full
    // button width.
    EXPECT_FALSE(table->swipedRow() && table->cellForRowAtIndexPath({ 0, 2 })->swipeOffset() >= TableView::deleteButtonWidth);
    EXPECT_TRUE(window->sendScroll(overRow2, { 30, 0 }));
    // Lets the snap animation settle before the open state is checked.
    loop.runFor(0.5);
    EXPECT_EQ(table->swipedRow(), (IndexPath { 0, 2 }));
    auto button = table->cellForRowAtIndexPath({ 0, 2 })->deleteButton();
    ASSERT_TRUE(button);
    EXPECT_EQ(table->cellForRowAtIndexPath({ 0, 2 })->swipeOffset(), TableView::deleteButtonWidth);
    // The sideways scroll moved the row, not the table's content.
    EXPECT_EQ(table->contentOffset(), (Point { 0, 0 }));

    // Back the other way closes it; the tap on the button commits.
    EXPECT_TRUE(window->sendScroll(overRow2, { -200, 0 }));
    loop.runFor(0.5);
    EXPECT_FALSE(table->swipedRow());
    // Reopens the row so the button can be tapped.
    window->sendScroll(overRow2, { 100, 0 });
    loop.runFor(0.5);
    button = table->cellForRowAtIndexPath({ 0, 2 })->deleteButton();
    ASSERT_TRUE(button);
    // Converting to nullptr gives window coordinates, which sendTap takes.
    window->sendTap(button->convertPointToView({ button->bounds().midX(), button->bounds().midY() }, nullptr));
    EXPECT_EQ(rows->commits, (std::vector<IndexPath> { { 0, 2 } }));

    // An upright scroll still scrolls the table.
    EXPECT_TRUE(window->sendScroll(overRow2, { 0, 30 }));
    // Ten rows of 44 points give 440 points of content in a 220-point table, so there is room for
    // the 30-point offset.
    EXPECT_EQ(table->contentOffset(), (Point { 0, 30 }));
}

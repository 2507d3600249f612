/*
 * Tests three custom views. A ContentSizedTableView must report its content height as its
 * intrinsic height and prompt its container's layout when rows or content size change.
 * ButtonWithImage's insets must track its width. The custom search cells must connect storyboard
 * outlets by name and hold them weakly. Rows supplies a changeable row count, and Container
 * resizes the table to its intrinsic height on each layout pass, counting the passes, so the tests
 * can see that invalidation reached the parent.
 */
#include "ui/ButtonWithImage.h"
#include "ui/ContentSizedTableView.h"
#include "ui/CustomCellForSearchHistory.h"
#include "ui/CustomCellForSearchOptions.h"
#include "ui/CustomViewsRegistration.h"

#include "kit/graphics/Bitmap.h"
#include "kit/graphics/Image.h"
#include "kit/ui/ImageView.h"
#include "kit/ui/Label.h"
#include "kit/ui/Storyboard.h"
#include "kit/ui/TableViewCell.h"
#include "kit/ui/Window.h"
#include "tests/support/MainLoop.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

// The count is read on every query, so tests change it before telling the table, as a screen
// would.
class Rows : public kit::TableViewDataSource {
public:
    int count { 0 };

    int tableViewNumberOfRowsInSection(kit::TableView&, int) override { return count; }
    std::shared_ptr<kit::TableViewCell> tableViewCellForRowAtIndexPath(kit::TableView& tableView, kit::IndexPath indexPath) override
    {
        return tableView.dequeueReusableCellWithIdentifier("cell", indexPath);
    }
};

// Gives the table the height it asks for, as the layout around a content-sized table does.
class Container : public kit::View {
public:
    using kit::View::View;
    std::shared_ptr<vexo::ContentSizedTableView> table;
    int layouts { 0 };

    // Keeps the table's origin and width and sets only its height; the counter lets a test see
    // that a new pass happened.
    void layoutSubviews() override
    {
        kit::View::layoutSubviews();
        ++layouts;
        const kit::Rect frame = table->frame();
        table->setFrame({ frame.x(), frame.y(), frame.width(), table->intrinsicContentSize().height });
    }
};

std::shared_ptr<vexo::ContentSizedTableView> makeTable(int rows, const std::shared_ptr<Rows>& source)
{
    auto table = std::make_shared<vexo::ContentSizedTableView>(kit::Rect { 0, 0, 320, 500 }, kit::TableView::Style::Plain);
    table->registerCell<kit::TableViewCell>("cell");
    source->count = rows;
    table->setDataSource(source);
    return table;
}

}

TEST(ContentSizedTableView, intrinsicHeightIsContentHeightPlusTopInsetLessOnePoint)
{
    struct Case {
        int rows;
        kit::EdgeInsets inset;
        double height;
    };
    // Rows are 44 points, so the height is rows × 44 plus the top inset minus one: 3 rows with a
    // top inset of 20 give 132 + 20 − 1 = 151, and an empty table with no top inset gives −1.
    const Case cases[] = {
        { 0, {}, -1.0 },
        { 0, { 20, 0, 0, 0 }, 19.0 },
        { 3, {}, 131.0 },
        // Only the top inset counts.
        { 3, { 20, 7, 9, 11 }, 151.0 },
        { 0, { 0, 30, 40, 50 }, -1.0 },
    };
    for (const auto& c : cases) {
        auto source = std::make_shared<Rows>();
        auto table = makeTable(c.rows, source);
        table->setContentInset(c.inset);
        // Asked before any layout pass: the table lays itself out to answer.
        const kit::Size size = table->intrinsicContentSize();
        // Only the height is reported; the width is left to the surrounding layout.
        EXPECT_EQ(size.width, kit::View::noIntrinsicMetric) << c.rows;
        EXPECT_DOUBLE_EQ(size.height, c.height) << c.rows << " rows, top inset " << c.inset.top;
    }
}

TEST(ContentSizedTableView, rowChangesReachTheLayoutOnTheNextPassWithoutACallFromTheScreen)
{
    vexo::test::MainLoop loop;
    auto window = std::make_shared<kit::Window>(kit::Rect { 0, 0, 320, 800 });
    auto container = std::make_shared<Container>(kit::Rect { 0, 0, 320, 800 });
    auto source = std::make_shared<Rows>();
    container->table = makeTable(2, source);
    container->addSubview(container->table);
    window->addSubview(container);
    // The first pass sizes the table for 2 rows: 88 − 1 = 87.
    loop.runUntilIdle();
    EXPECT_EQ(container->table->frame().height(), 2 * 44 - 1);

    // The screen only tells the table about its rows.
    source->count = 5;
    // Only reloadData is called; the table itself must invalidate the container so the next pass
    // picks up 5 × 44 − 1 = 219.
    container->table->reloadData();
    loop.runUntilIdle();
    EXPECT_EQ(container->table->frame().height(), 5 * 44 - 1);

    source->count = 4;
    // The count already reflects the deletion when the table is told; at 175 points in an
    // 800-point window, all 4 remaining rows are visible.
    container->table->deleteRowsAtIndexPaths({ { 0, 4 } }, kit::TableViewRowAnimation::Fade);
    loop.runUntilIdle();
    EXPECT_EQ(container->table->frame().height(), 4 * 44 - 1);
    EXPECT_EQ(container->table->visibleCells().size(), 4u);

    // Every store invalidates, even one of the same size; nothing else does.
    const int layouts = container->layouts;
    // Storing the same size still marks the container for layout, and the pass it causes leaves
    // the height unchanged.
    container->table->setContentSize(container->table->contentSize());
    EXPECT_TRUE(container->needsLayout());
    loop.runUntilIdle();
    EXPECT_GT(container->layouts, layouts);
    EXPECT_EQ(container->table->frame().height(), 4 * 44 - 1);
}

TEST(ButtonWithImage, insetsConfineTheImageToTheLeftStripAtEveryWidth)
{
    struct Case {
        double width;
        double rightImageInset;
    };
    // The expected right image inset is width − 60: 200 gives 140, 60 gives 0 and 40 gives −20, a
    // negative inset once the button is narrower than the strip.
    const Case cases[] = { { 200, 140 }, { 60, 0 }, { 40, -20 }, { 320, 260 } };
    // One button through all widths: the insets follow the current width.
    auto button = std::make_shared<vexo::ButtonWithImage>(kit::Rect { 0, 0, 200, 44 });
    button->setTitle("Search");
    for (const auto& c : cases) {
        button->setFrame({ 0, 0, c.width, 44 });
        button->layoutIfNeeded();
        EXPECT_EQ(button->imageEdgeInsets(), (kit::EdgeInsets { 0, 15, 0, c.rightImageInset })) << c.width;
        EXPECT_EQ(button->titleEdgeInsets(), (kit::EdgeInsets { 0, -15, 0, 0 })) << c.width;
        // The next pass finds nothing to change, so layout settles.
        button->layoutIfNeeded();
        EXPECT_FALSE(button->needsLayout()) << c.width;
    }

    // A picture lands in the strip 15 to 60 points from the left edge.
    kit::Bitmap bitmap;
    // A 30 × 30 opaque white picture; the strip is bounded by the 15-point left inset and the
    // right inset of width − 60.
    bitmap.width = 30;
    bitmap.height = 30;
    bitmap.rgba.assign(30 * 30 * 4, 255);
    button->setImage(kit::Image::fromBitmap(bitmap));
    button->setFrame({ 0, 0, 200, 44 });
    button->layoutIfNeeded();
    // A second pass, as above, so the frame is read after layout has settled.
    button->layoutIfNeeded();
    const kit::Rect image = button->imageView()->frame();
    EXPECT_GE(image.minX(), 15);
    EXPECT_LE(image.maxX(), 60);
    EXPECT_EQ(button->imageView()->image(), button->image());
}

TEST(CustomCells, storyboardConnectsOutletsByNameAndLeavesUnconnectedOnesAbsent)
{
    // Registers the custom classes so the storyboard can build them by their names.
    vexo::registerCustomViews();
    struct Case {
        const char* cellClass;
        const char* outlets;
        std::set<std::string> present;
    };
    const Case cases[] = {
        { "CustomCellForSearchOptions", R"({ "actionImage": "image", "actionTitle": "title", "actionDescription": "detail" })", { "actionImage", "actionTitle", "actionDescription" } },
        { "CustomCellForSearchOptions", R"({ "actionTitle": "title" })", { "actionTitle" } },
        // A view of the wrong kind is not connected.
        { "CustomCellForSearchOptions", R"({ "actionImage": "title", "actionDescription": "detail" })", { "actionDescription" } },
        { "CustomCellForSearchHistory", R"({ "imageInHistory": "image", "timestamp": "title" })", { "imageInHistory", "timestamp" } },
        { "CustomCellForSearchHistory", R"({ "timestamp": "detail" })", { "timestamp" } },
        { "CustomCellForSearchHistory", R"({})", {} },
    };
    for (const auto& c : cases) {
        // Each case puts its cell class and outlet map into the prototype; outlet values are
        // subview ids, and the subviews offer one image view and two labels to connect.
        auto description = kit::json::Value::parse(R"({
            "class": "ContentSizedTableView", "frame": [0, 0, 320, 400], "prototypes": [ {
                "reuseIdentifier": "cell", "class": ")" + std::string(c.cellClass) + R"(", "frame": [0, 0, 320, 80],
                "subviews": [
                    { "class": "ImageView", "id": "image", "frame": [10, 10, 60, 60] },
                    { "class": "Label", "id": "title", "frame": [80, 10, 200, 30] },
                    { "class": "Label", "id": "detail", "frame": [80, 40, 200, 30] } ],
                "outlets": )" + c.outlets + R"( } ] })");
        auto storyboard = kit::Storyboard::fromJSON("Test", kit::json::Value::object());
        std::map<std::string, std::shared_ptr<kit::View>> views;
        // buildView must return a ContentSizedTableView for the class named in the description.
        auto table = std::dynamic_pointer_cast<vexo::ContentSizedTableView>(storyboard->buildView(description, nullptr, views));
        ASSERT_TRUE(table) << c.cellClass;
        // Dequeued without an index path, the cell is made from the prototype registered under
        // "cell".
        auto cell = table->dequeueReusableCellWithIdentifier("cell");
        ASSERT_TRUE(cell) << c.cellClass;

        std::map<std::string, std::shared_ptr<kit::View>> outlets;
        if (auto options = std::dynamic_pointer_cast<vexo::CustomCellForSearchOptions>(cell)) {
            outlets = { { "actionImage", options->actionImage.lock() }, { "actionTitle", options->actionTitle.lock() }, { "actionDescription", options->actionDescription.lock() } };
        } else if (auto history = std::dynamic_pointer_cast<vexo::CustomCellForSearchHistory>(cell)) {
            outlets = { { "imageInHistory", history->imageInHistory.lock() }, { "timestamp", history->timestamp.lock() } };
        }
        ASSERT_FALSE(outlets.empty()) << c.cellClass;
        for (const auto& [name, view] : outlets) {
            // An outlet is connected exactly when the case lists it, and a connected view sits in
            // the cell's contentView.
            EXPECT_EQ(view != nullptr, c.present.count(name) == 1) << c.cellClass << " " << name << " in " << c.outlets;
            if (view) {
                EXPECT_EQ(view->superview(), cell->contentView()) << name;
            }
        }
    }
}

TEST(CustomCells, madeInCodeTheyStartWithEveryOutletAbsentAndOutletsAreWeak)
{
    auto options = std::make_shared<vexo::CustomCellForSearchOptions>(kit::TableViewCell::CellStyle::Default, "cell");
    EXPECT_EQ(options->reuseIdentifier(), "cell");
    EXPECT_FALSE(options->actionImage.lock());
    EXPECT_FALSE(options->actionTitle.lock());
    EXPECT_FALSE(options->actionDescription.lock());
    auto history = std::make_shared<vexo::CustomCellForSearchHistory>(kit::TableViewCell::CellStyle::Default, std::nullopt);
    EXPECT_FALSE(history->imageInHistory.lock());
    EXPECT_FALSE(history->timestamp.lock());

    // Connected to a view the cell does not hold, the outlet empties when the view goes.
    auto label = kit::Label::make();
    // connectOutlet reports success for a known outlet name and false for an unknown one, as the
    // last line checks.
    EXPECT_TRUE(history->connectOutlet("timestamp", label));
    EXPECT_EQ(history->timestamp.lock(), label);
    // Dropping the only strong reference empties the outlet, which shows it is weak.
    label.reset();
    EXPECT_FALSE(history->timestamp.lock());
    EXPECT_FALSE(history->connectOutlet("unknown", kit::Label::make()));
}

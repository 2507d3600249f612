#include "kit/ui/TableViewCell.h"

#include "kit/graphics/Image.h"
#include "kit/ui/ImageView.h"
#include "kit/ui/Label.h"
#include "kit/ui/Switch.h"
#include "kit/ui/Window.h"
#include "tests/support/MainLoop.h"

#include <gtest/gtest.h>

using namespace kit;

TEST(TableViewCell, valueStyleLaysOutPictureTitleDetailAndLeavesRoomForTheAccessory)
{
    vexo::test::MainLoop loop;
    auto owned = std::make_shared<TableViewCell>(TableViewCell::CellStyle::Value1, std::string("cell"));
    auto& cell = *owned;
    cell.setFrame({ 0, 0, 320, 44 });
    cell.imageView()->setImage(Image::fromBitmap(Bitmap { 24, 24, std::vector<uint8_t>(24 * 24 * 4, 255) }, 1));
    cell.textLabel()->setText(std::string("Default Engine"));
    cell.detailTextLabel()->setText(std::string("Google"));
    cell.layoutIfNeeded();

    const Rect image = cell.imageView()->frame();
    const Rect title = cell.textLabel()->frame();
    const Rect detail = cell.detailTextLabel()->frame();
    EXPECT_EQ(image, (Rect { 16, 10, 24, 24 }));
    EXPECT_GT(title.minX(), image.maxX());
    EXPECT_LE(title.maxX(), detail.minX());
    EXPECT_DOUBLE_EQ(detail.maxX(), 320 - 16);

    // An accessory takes the trailing edge; the content, and so the detail, ends before it.
    cell.setAccessoryType(TableViewCell::AccessoryType::DisclosureIndicator);
    cell.layoutIfNeeded();
    EXPECT_LT(cell.detailTextLabel()->convertRectToView(cell.detailTextLabel()->bounds(), &cell).maxX(), 320 - 16 - 8);

    // A view of the app's own replaces the type's indicator, and goes when it is unset.
    auto control = std::make_shared<Switch>();
    cell.setAccessoryView(control);
    cell.layoutIfNeeded();
    EXPECT_EQ(control->superview().get(), &cell);
    EXPECT_DOUBLE_EQ(control->frame().maxX(), 320 - 16);
    EXPECT_DOUBLE_EQ(control->frame().midY(), 22);
    EXPECT_EQ(cell.subviews().size(), 3u); // content, switch, separator
    cell.setAccessoryView(nullptr);
    EXPECT_EQ(control->superview(), nullptr);

    // The default style has no detail label.
    TableViewCell plain;
    EXPECT_EQ(plain.detailTextLabel(), nullptr);
}

TEST(TableViewCell, aDetailsNewTextLaysTheCellOutAgain)
{
    vexo::test::MainLoop loop;
    auto window = std::make_shared<Window>(Rect { 0, 0, 320, 480 });
    auto cell = std::make_shared<TableViewCell>(TableViewCell::CellStyle::Value1, std::string("cell"));
    cell->setFrame({ 0, 0, 320, 44 });
    window->addSubview(cell);
    cell->textLabel()->setText(std::string("Default Engine"));
    cell->detailTextLabel()->setText(std::string("Bing"));
    window->layoutIfNeeded();
    const double bingWidth = cell->detailTextLabel()->frame().width();

    // Chosen later, as the settings do: the longer name gets the room it needs, at the edge.
    cell->detailTextLabel()->setText(std::string("Yandex"));
    loop.runUntilIdle();
    const Rect detail = cell->detailTextLabel()->frame();
    EXPECT_GT(detail.width(), bingWidth);
    EXPECT_GE(detail.width(), cell->detailTextLabel()->sizeThatFits({}).width);
    EXPECT_DOUBLE_EQ(detail.maxX(), 320 - 16);
}

/*
 * Tests that a bar button item keeps driving the button a navigation bar built from it, so that
 * enabled state, title, picture, label and action set after display reach that button. BarStage
 * puts a navigation controller whose top controller has one right-side item into a visible window
 * and lets the main loop settle. findButton then locates the bar's button by accessibility
 * identifier. Later cases cover a rebuilt bar, an item outliving its bar, and dimming of a
 * disabled picture-only button.
 */
#include "kit/graphics/Image.h"
#include "kit/ui/BarButtonItem.h"
#include "kit/ui/Button.h"
#include "kit/ui/NavigationBar.h"
#include "kit/ui/NavigationController.h"
#include "kit/ui/ViewPainter.h"
#include "kit/ui/Window.h"
#include "tests/support/MainLoop.h"

#include <gtest/gtest.h>

using namespace kit;

namespace {

// Depth-first: each subview is tested as a Button with the identifier before its own subviews are
// searched, so the first match in that order wins and nullptr means none.
std::shared_ptr<Button> findButton(const View& view, const std::string& identifier)
{
    for (auto& subview : view.subviews()) {
        auto button = std::dynamic_pointer_cast<Button>(subview);
        if (button && button->accessibilityIdentifier() == identifier)
            return button;
        if (auto found = findButton(*subview, identifier))
            return found;
    }
    return nullptr;
}

// A navigation controller on screen whose top controller shows one bar button item.
struct BarStage {
    BarStage()
    {
        // The identifier is set before the item enters the bar, and the tests later expect the
        // button itself to carry "edit".
        item->accessibilityIdentifier = "edit";
        top->navigationItem().rightBarButtonItems.push_back(item);
        window->setRootViewController(navigation);
        window->makeKeyAndVisible();
        // Running the loop to idle lets pending work finish, so shownButton can find the button
        // right after construction.
        loop.runUntilIdle();
    }
    std::shared_ptr<Button> shownButton() const { return findButton(*navigation->navigationBar(), "edit"); }

    vexo::test::MainLoop loop;
    int taps { 0 };
    // The action captures this, so a BarStage must stay where it was built; a copy's item would
    // still count taps on the original.
    std::shared_ptr<BarButtonItem> item = std::make_shared<BarButtonItem>("Edit", [this](const std::shared_ptr<Object>&) { ++taps; });
    std::shared_ptr<ViewController> top = std::make_shared<ViewController>();
    std::shared_ptr<NavigationController> navigation = std::make_shared<NavigationController>(top);
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect { 0, 0, 390, 844 });
};

}

TEST(BarButtonItem, laterChangesReachTheButtonAlreadyInTheBar)
{
    BarStage stage;
    auto button = stage.shownButton();
    ASSERT_TRUE(button);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->title(), "Edit");

    stage.item->setEnabled(false);
    EXPECT_FALSE(button->isEnabled());
    stage.item->setEnabled(true);
    EXPECT_TRUE(button->isEnabled());

    const double editWidth = button->frame().width();
    stage.item->setTitle("Finish editing");
    EXPECT_EQ(button->title(), "Finish editing");
    stage.window->layoutIfNeeded();
    EXPECT_GT(button->frame().width(), editWidth);

    Bitmap pixels;
    pixels.width = 2;
    pixels.height = 2;
    pixels.rgba.assign(2 * 2 * 4, 255);
    auto picture = Image::fromBitmap(pixels);
    stage.item->setImage(picture);
    // With a picture set and the title emptied, the button is picture-only, the state the label
    // rule below concerns.
    stage.item->setTitle("");
    EXPECT_EQ(button->image(), picture);
    EXPECT_FALSE(button->title());
    // A picture-only button is named for screen readers by the item's label, never by its
    // identifier.
    EXPECT_FALSE(button->accessibilityLabel());
    // The label is assigned as a plain field, and setImage is called again afterwards before the
    // button's label is read.
    stage.item->accessibilityLabel = "Edit";
    stage.item->setImage(picture);
    EXPECT_EQ(button->accessibilityLabel(), "Edit");
    EXPECT_EQ(button->accessibilityIdentifier(), "edit");

    button->sendActionsForControlEvents(ControlEvents::TouchUpInside);
    EXPECT_EQ(stage.taps, 1);
}

TEST(BarButtonItem, followsTheBarsNewButtonAndOutlivesItsBar)
{
    BarStage stage;
    auto first = stage.shownButton();
    // Covering and uncovering the top controller builds the bar's buttons anew.
    stage.navigation->pushViewController(std::make_shared<ViewController>(), false);
    stage.navigation->popViewControllerAnimated(false);
    stage.loop.runUntilIdle();
    auto second = stage.shownButton();
    ASSERT_TRUE(second);
    EXPECT_NE(first, second);
    stage.item->setEnabled(false);
    EXPECT_FALSE(second->isEnabled());

    // With the bar gone the item keeps working on its own.
    stage.window->setRootViewController(nullptr);
    // With the window's root cleared and the navigation controller and both buttons released, the
    // setters below run with no bar holding the item.
    stage.navigation.reset();
    first.reset();
    second.reset();
    stage.item->setTitle("Done");
    stage.item->setEnabled(true);
    EXPECT_EQ(stage.item->title(), "Done");
    EXPECT_TRUE(stage.item->isEnabled());
}

TEST(BarButtonItem, aDisabledPictureOnlyButtonDimsItsPicture)
{
    BarStage stage;
    stage.item->setTitle("");
    // Black and opaque.
    Bitmap black { 20, 20, std::vector<uint8_t>(20 * 20 * 4, 0) };
    for (size_t i = 3; i < black.rgba.size(); i += 4)
        black.rgba[i] = 255;
    stage.item->setImage(Image::fromBitmap(std::move(black)));
    auto button = stage.shownButton();
    ASSERT_TRUE(button);
    // The strongest ink the button draws: its picture's.
    auto strongestInk = [&] {
        stage.window->layoutIfNeeded();
        const auto picture = ViewPainter::snapshotImage(*button)->bitmap();
        uint8_t strongest = 0;
        // Alpha sits at every fourth byte from index 3, so only the alpha channel of each RGBA
        // pixel is compared.
        for (size_t i = 3; i < picture->rgba.size(); i += 4)
            strongest = std::max(strongest, picture->rgba[i]);
        return strongest;
    };
    EXPECT_EQ(strongestInk(), 255);
    stage.item->setEnabled(false);
    // Disabled, no drawn pixel may reach half opacity; re-enabling must restore full opacity.
    EXPECT_LT(strongestInk(), 128);
    stage.item->setEnabled(true);
    EXPECT_EQ(strongestInk(), 255);
}

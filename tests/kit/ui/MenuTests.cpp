/*
 * Checks that a Button with a Menu opens the menu on a tap only when showsMenuAsPrimaryAction is
 * set, and sends no TouchUpInside actions while it does. Choosing an item closes the menu and runs
 * that item's handler once.
 */
#include "kit/ui/Button.h"
#include "kit/ui/Menu.h"
#include "kit/ui/View.h"
#include "kit/ui/ViewController.h"
#include "kit/ui/Window.h"
#include "tests/support/MainLoop.h"

#include <gtest/gtest.h>

using namespace kit;

TEST(Menu, aButtonWhoseMenuIsItsPrimaryActionOpensItInsteadOfSendingActions)
{
    vexo::test::MainLoop loop;
    auto window = std::make_shared<Window>(Rect { 0, 0, 390, 844 });
    auto root = std::make_shared<ViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    auto button = Button::make({ 20, 100, 160, 50 });
    button->setTitle("Engine");
    root->view()->addSubview(button);
    int actions = 0;
    // Counts TouchUpInside sends, to show that the primary-action menu replaces them.
    button->addTarget([&](const std::shared_ptr<Object>&) { ++actions; }, ControlEvents::TouchUpInside);
    std::vector<std::string> chosen;
    // Records each chosen title, so the test can see which handler ran and how many times.
    const auto record = [&](MenuAction& action) { chosen.push_back(action.title()); };
    auto menu = Menu::make("", { MenuAction::make("Google", record), MenuAction::make("Bing", record) });
    button->setMenu(menu);

    // Began and Ended at the same point inside the button's frame (x 20 to 180, y 100 to 150) make
    // one tap.
    const auto tap = [&] {
        window->sendTouch(Window::TouchPhase::Began, { 100, 125 });
        window->sendTouch(Window::TouchPhase::Ended, { 100, 125 });
    };
    // Without the primary-action setting the menu stays closed and the actions run.
    tap();
    EXPECT_EQ(actions, 1);
    EXPECT_FALSE(Menu::presentedMenu());

    button->setShowsMenuAsPrimaryAction(true);
    tap();
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(Menu::presentedMenu(), menu);
    // The button that opened the menu is kept as the menu's source view.
    EXPECT_EQ(menu->sourceView(), button);

    // A title that is not an item does nothing; a choice closes the menu, then runs once.
    EXPECT_FALSE(menu->chooseItem("Yahoo"));
    EXPECT_EQ(Menu::presentedMenu(), menu);
    EXPECT_TRUE(menu->chooseItem("Bing"));
    EXPECT_FALSE(Menu::presentedMenu());
    EXPECT_EQ(chosen, std::vector<std::string> { "Bing" });
    // Once closed, the menu refuses a choice, so Google's handler never runs.
    EXPECT_FALSE(menu->chooseItem("Google"));

    // Closing without a choice runs nothing.
    tap();
    // dismiss closes the reopened menu without running any handler.
    menu->dismiss();
    EXPECT_FALSE(Menu::presentedMenu());
    EXPECT_EQ(chosen.size(), 1u);
}

// What a screen reader hears in the window, read through the AT-SPI tree as assistive
// technologies read it.

#include "kit/ui/NavigationController.h"
#include "kit/ui/Window.h"
#include "screens/history/SearchHistoryViewController.h"
#include "screens/result/ResultViewController.h"
#include "screens/settings/SettingsPopupViewController.h"
#include "tests/gtk/GtkTestApp.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

using vexo::test::GtkTestApp;

namespace {

// One line of the script's output with its depth dropped.
struct AccessibleObject {
    std::string role;
    std::string name;
};

// The tree of this process as "depth, role, name" lines, once it holds `awaited`.
std::vector<AccessibleObject> accessibleTree(const std::string& awaited)
{
    std::string text;
    // The script runs again until the tree holds `awaited`; a failed run counts as empty output.
    // If the wait gives up, the last output is parsed anyway, so the assertions show what the tree
    // held.
    GtkTestApp::iterateUntil([&] {
        text = GtkTestApp::runProgram({ "/usr/bin/python3", VEXO_ACCESSIBLE_TREE_SCRIPT, std::to_string(getpid()) }).value_or("");
        return text.find(awaited) != std::string::npos;
    }, 30);
    std::vector<AccessibleObject> objects;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // A line reads depth, role, name separated by tabs: "3\tpush button\tHistory" gives role
        // "push button" and name "History". The name is everything after the second tab, and any
        // line without two tabs is skipped.
        const auto first = line.find('\t');
        const auto second = line.find('\t', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        objects.push_back({ line.substr(first + 1, second - first - 1), line.substr(second + 1) });
    }
    return objects;
}

// Renders the tree as role and name lines, for the failure messages.
std::string describe(const std::vector<AccessibleObject>& objects)
{
    std::string text;
    for (const auto& object : objects)
        text += object.role + "\t" + object.name + "\n";
    return text;
}

bool contains(const std::vector<AccessibleObject>& objects, const std::string& role, const std::string& name)
{
    return std::any_of(objects.begin(), objects.end(), [&](const auto& object) { return object.role == role && object.name == name; });
}

void collectIdentifiers(const kit::View& view, std::set<std::string>& identifiers)
{
    // Walks the whole view tree and gathers every identifier set on any view.
    if (const auto& identifier = view.accessibilityIdentifier())
        identifiers.insert(*identifier);
    for (const auto& subview : view.subviews())
        collectIdentifiers(*subview, identifiers);
}

// No object is named by a view's identifier, which is for scripts, or by its widget's type.
void expectPersonsNames(const std::vector<AccessibleObject>& objects)
{
    std::set<std::string> identifiers;
    collectIdentifiers(*GtkTestApp::shared().window(), identifiers);
    for (const auto& object : objects) {
        // Each object's name is checked against every identifier in the window, not only against
        // those of the screen being read.
        EXPECT_EQ(identifiers.count(object.name), 0u) << object.role << " named " << object.name << " in\n" << describe(objects);
        for (const char* typeName : { "VexoMirrorView", "WebKitWebView" })
            EXPECT_NE(object.name, typeName) << object.role << " in\n" << describe(objects);
    }
}

std::shared_ptr<kit::ViewController> mainScreen()
{
    auto navigation = std::dynamic_pointer_cast<kit::NavigationController>(GtkTestApp::shared().window()->rootViewController());
    // Null unless the root is a navigation controller; the tests assert on the result.
    return navigation ? navigation->viewControllers().front() : nullptr;
}

}

TEST(GtkAccessibility, controlsAreNamedAsAPersonWouldSayThem)
{
    auto& app = GtkTestApp::shared();
    app.launch();
    auto main = mainScreen();
    ASSERT_TRUE(main);

    // The tree is read once the History button is in it, and the other controls are then checked
    // in that same reading.
    auto tree = accessibleTree("push button\tHistory");
    for (const char* name : { "Settings", "History", "Share Vexo" })
        EXPECT_TRUE(contains(tree, "push button", name)) << name << " is not in\n" << describe(tree);
    // The rows' pictures say nothing a person needs: they are left out, the titles stay.
    EXPECT_FALSE(contains(tree, "image", "")) << describe(tree);
    EXPECT_TRUE(contains(tree, "label", "Take a photo")) << describe(tree);
    expectPersonsNames(tree);

    // A result page: its toolbar and its progress bar.
    auto page = vexo::ResultViewController::create("Bing", "", 2, {}, {});
    // Presented without animation, and the app settled before the tree is read.
    main->presentViewController(page, false);
    app.settle();
    tree = accessibleTree("push button\tClose");
    for (const char* name : { "Home", "Back", "Forward", "Reload", "Share", "Close" })
        EXPECT_TRUE(contains(tree, "push button", name)) << name << " is not in\n" << describe(tree);
    EXPECT_TRUE(contains(tree, "progress bar", "Page loading")) << describe(tree);
    expectPersonsNames(tree);
    // Dismissed and settled so that the next section starts again from the main screen.
    main->dismissViewControllerAnimated(false);
    app.settle();

    // The history screen: its way back and its erase button.
    main->performSegue("goToSearchHistory", nullptr);
    auto navigation = main->navigationController();
    // The segue is not awaited by performSegue, so the test waits until the history screen is on
    // top.
    ASSERT_TRUE(GtkTestApp::iterateUntil([&] { return std::dynamic_pointer_cast<vexo::SearchHistoryViewController>(navigation->topViewController()) != nullptr; }));
    app.settle();
    tree = accessibleTree("push button\tErase");
    EXPECT_TRUE(contains(tree, "push button", "Back")) << describe(tree);
    expectPersonsNames(tree);
    // Popped back, because every test shares the one launched app and expects the main screen.
    navigation->popViewControllerAnimated(false);
    app.settle();
}

TEST(GtkAccessibility, theSettingsAreReadFromTheTopDown)
{
    auto& app = GtkTestApp::shared();
    app.launch();
    auto main = mainScreen();
    ASSERT_TRUE(main);
    main->performSegue("displaySettings", nullptr);
    // The settings are read only once the popup has appeared.
    ASSERT_TRUE(GtkTestApp::iterateUntil([&] {
        auto popup = std::dynamic_pointer_cast<vexo::SettingsPopupViewController>(main->presentedViewController());
        return popup && popup->isAppeared();
    }));
    app.settle();

    // Privacy Policy is the last label expected, so the tree is awaited until the whole list is in
    // it.
    const auto tree = accessibleTree("label\tPrivacy Policy");
    // Each section's title, then its rows, each row's title before its detail.
    const std::vector<std::string> reading { "Preferences", "Default Engine", "Google", "Show Preview", "Enable History", "Storage", "Clear Cache",
        "Erase Search History", "Share Love", "Rate This App", "Share This App", "Send Feedback", "Information", "App Version", "1.0", "Terms of Service", "Privacy Policy" };
    std::vector<std::string> heard;
    // Only labels named in `reading` are kept, in tree order; the comparison then requires each
    // one exactly once and in this order.
    for (const auto& object : tree) {
        if (object.role == "label" && std::find(reading.begin(), reading.end(), object.name) != reading.end())
            heard.push_back(object.name);
    }
    EXPECT_EQ(heard, reading) << describe(tree);
    // The rows belong to a list named "Settings".
    EXPECT_TRUE(contains(tree, "list", "Settings")) << describe(tree);
    expectPersonsNames(tree);

    // Dismissed so that the shared app is left on the main screen for the tests that follow.
    main->dismissViewControllerAnimated(false);
    app.settle();
}

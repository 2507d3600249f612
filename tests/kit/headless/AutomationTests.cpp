/*
 * Tests the headless Automation driver. It finds views by text, identifier or accessibility label
 * and refuses taps a person could not make. It sends touches, drags, typing and keys through the
 * window, and dumps the visible view tree as JSON. Most tests use Screen, a shown 390 by 844
 * window whose buttons count their taps. Failures come back as a result that tests as false and
 * carries an error string, which tests match by substring. Presentations need the main loop or
 * advance to run before the next step can reach them.
 */
#include "kit/headless/Automation.h"

#include "kit/ui/AlertController.h"
#include "kit/ui/Application.h"
#include "kit/ui/Button.h"
#include "kit/ui/GestureRecognizer.h"
#include "kit/ui/Label.h"
#include "kit/ui/TextField.h"
#include "kit/ui/ViewController.h"
#include "kit/ui/Window.h"
#include "tests/support/MainLoop.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kit;

namespace {

// A shown window whose root controller's view holds the test's views.
struct Screen {
    // Running the loop until idle after makeKeyAndVisible lets the window settle before a test
    // adds views or taps.
    Screen()
    {
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        loop.runUntilIdle();
    }

    // A button that counts its taps.
    std::shared_ptr<Button> addButton(const std::string& title, Rect frame, const std::shared_ptr<View>& parent = nullptr)
    {
        auto button = Button::make(frame);
        button->setTitle(title);
        // Only TouchUpInside counts, so a touch that goes down but has not yet lifted leaves taps
        // unchanged.
        button->addTarget([this](const std::shared_ptr<Object>&) { ++taps; }, ControlEvents::TouchUpInside);
        (parent ? parent : root->view())->addSubview(button);
        return button;
    }

    vexo::test::MainLoop loop;
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect { 0, 0, 390, 844 });
    std::shared_ptr<ViewController> root = std::make_shared<ViewController>();
    Automation automation { window };
    // One counter is shared by every button made through addButton.
    int taps { 0 };
};

}

TEST(Automation, tapsAButtonFoundByTextIdentifierOrLabel)
{
    Screen screen;
    auto button = screen.addButton("Search", { 20, 100, 120, 44 });
    button->setAccessibilityIdentifier("search");
    button->setAccessibilityLabel("Search the web");

    // The button, not its title label, is what a search by text finds first.
    EXPECT_EQ(screen.automation.find(Automation::Query::text("Search")), button);
    // All three queries reach the same button, so taps ends at 3. The highlight check afterwards
    // confirms each tap also lifted its touch.
    for (const auto& query : { Automation::Query::text("Search"), Automation::Query::identifier("search"), Automation::Query::label("Search the web") }) {
        const auto result = screen.automation.tap(query);
        EXPECT_TRUE(result) << query.description() << ": " << result.error();
    }
    EXPECT_EQ(screen.taps, 3);
    EXPECT_FALSE(button->isHighlighted());
}

TEST(Automation, aButtonBehindAnAlertIsNotReached)
{
    Screen screen;
    auto button = screen.addButton("Behind", { 20, 400, 120, 44 });
    bool handled = false;
    auto alert = AlertController::make("Careful", "Something happened", AlertController::Style::Alert);
    alert->addAction(AlertAction::make("OK", AlertAction::Style::Default, [&](AlertAction&) { handled = true; }));
    screen.root->presentViewController(alert, false);
    // advance(0.1) lets the alert come on screen before the tap is tried.
    screen.automation.advance(0.1);

    // Tapping by view reference still goes through hit testing, so the touch would land on the
    // alert in front and the tap fails.
    const auto blocked = screen.automation.tap(*button);
    EXPECT_FALSE(blocked);
    EXPECT_NE(blocked.error().find("would reach"), std::string::npos) << blocked.error();
    EXPECT_EQ(screen.taps, 0);

    ASSERT_TRUE(screen.automation.tap(Automation::Query::text("OK")));
    // advance(1) lets the alert go away, after which the same button is reachable again.
    screen.automation.advance(1);
    EXPECT_TRUE(handled);
    EXPECT_TRUE(screen.automation.tap(*button));
    EXPECT_EQ(screen.taps, 1);
}

TEST(Automation, refusesTapsAPersonCouldNotMake)
{
    struct Case {
        const char* name;
        std::function<void(Screen&, Button&)> arrange;
        const char* error;
    };
    const Case cases[] = {
        { "transparent", [](Screen&, Button& button) { button.setAlpha(0); }, "is not visible" },
        { "hidden ancestor", [](Screen&, Button& button) { button.superview()->setHidden(true); }, "is not visible" },
        { "faded ancestor", [](Screen&, Button& button) { button.superview()->setAlpha(0.005); }, "is not visible" },
        { "outside the window", [](Screen&, Button& button) { button.setFrame({ 400, 100, 100, 44 }); }, "is not visible" },
        { "clipped away", [](Screen&, Button& button) {
             button.superview()->setClipsToBounds(true);
             button.setFrame({ 210, 10, 100, 44 });
         },
            "is not visible" },
        { "no user interaction", [](Screen&, Button& button) { button.setUserInteractionEnabled(false); }, "would reach" },
        { "disabled", [](Screen&, Button& button) { button.setEnabled(false); }, "is disabled" },
        { "covered by a sibling", [](Screen& screen, Button& button) {
             // The cover takes the container's bounds, origin zero, but sits in the root view. It
             // spans 0 to 200 on both axes, over the button at window (20, 120). Being added
             // later, it is in front.
             auto cover = View::make(button.superview()->bounds());
             screen.root->view()->addSubview(cover);
         },
            "would reach View" },
    };
    // Each case starts from a fresh Screen with the button at (20, 20) inside a 200 by 200
    // container at (0, 100), and arrange changes one thing. In "outside the window", x 400 is past
    // the 390-point width. In "clipped away", x 210 is past the container's 200-point width.
    for (const auto& testCase : cases) {
        Screen screen;
        auto container = View::make({ 0, 100, 200, 200 });
        screen.root->view()->addSubview(container);
        auto button = screen.addButton("Go", { 20, 20, 100, 44 }, container);
        testCase.arrange(screen, *button);
        const auto result = screen.automation.tap(*button);
        EXPECT_FALSE(result) << testCase.name;
        EXPECT_NE(result.error().find(testCase.error), std::string::npos) << testCase.name << ": " << result.error();
        EXPECT_EQ(screen.taps, 0) << testCase.name;
    }
}

TEST(Automation, findLooksOnlyAtVisibleViewsFrontMostFirst)
{
    Screen screen;
    auto back = Label::make({ 0, 100, 100, 20 });
    back->setText("Same");
    auto front = Label::make({ 0, 200, 100, 20 });
    front->setText("Same");
    auto shelf = View::make({ 0, 300, 200, 50 });
    auto hiddenInside = Label::make({ 0, 0, 100, 20 });
    hiddenInside->setText("Same");
    shelf->addSubview(hiddenInside);
    shelf->setHidden(true);
    // front is added after back, so it is front-most and findAll lists it first.
    for (const auto& view : { std::static_pointer_cast<View>(back), std::static_pointer_cast<View>(front), shelf })
        screen.root->view()->addSubview(view);

    const auto all = screen.automation.findAll(Automation::Query::text("Same"));
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], front);
    EXPECT_EQ(all[1], back);

    // While shelf was hidden, its label was left out of findAll. Once shown, it is the only match
    // found first because shelf was added last.
    shelf->setHidden(false);
    EXPECT_EQ(screen.automation.find(Automation::Query::text("Same")), hiddenInside);
    // visibleRect is in window coordinates: the shelf's y of 300 plus the label's 0.
    EXPECT_EQ(screen.automation.visibleRect(*hiddenInside), (Rect { 0, 300, 100, 20 }));
}

TEST(Automation, aLabelIsTappedThroughToItsContainer)
{
    Screen screen;
    auto row = View::make({ 0, 100, 390, 44 });
    int rowTaps = 0;
    row->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { ++rowTaps; }));
    auto title = Label::make({ 16, 12, 200, 20 });
    title->setText("Yesterday");
    row->addSubview(title);
    screen.root->view()->addSubview(row);

    // The label has no tap handling of its own; the touch at its point reaches the row's tap
    // recognizer.
    EXPECT_TRUE(screen.automation.tap(Automation::Query::text("Yesterday")));
    EXPECT_EQ(rowTaps, 1);
}

TEST(Automation, heldTouchesAndDragsGoThroughTheWindow)
{
    Screen screen;
    auto button = screen.addButton("Hold", { 20, 100, 120, 44 });
    // (80, 122) lies inside the button's frame, which spans x 20 to 140 and y 100 to 144.
    ASSERT_TRUE(screen.automation.touchDown({ 80, 122 }));
    screen.automation.advance(2);
    EXPECT_TRUE(button->isHighlighted());
    EXPECT_EQ(screen.taps, 0);
    // Lifting the touch completes TouchUpInside, so the count goes from 0 to 1.
    screen.automation.touchUp({ 80, 122 });
    EXPECT_EQ(screen.taps, 1);
    EXPECT_TRUE(screen.automation.pressAndHold(*button, 1));
    EXPECT_EQ(screen.taps, 2);

    auto pad = View::make({ 0, 300, 390, 400 });
    screen.root->view()->addSubview(pad);
    Point translation;
    auto pan = std::make_shared<PanGestureRecognizer>([&](GestureRecognizer& recognizer) {
        translation = static_cast<PanGestureRecognizer&>(recognizer).translationInView(nullptr);
    });
    pad->addGestureRecognizer(pan);
    // The translation is the end point minus the start point: (100 − 300, 450 − 400) = (−200, 50).
    EXPECT_TRUE(screen.automation.drag({ 300, 400 }, { 100, 450 }));
    EXPECT_EQ(pan->state(), GestureRecognizer::State::Ended);
    EXPECT_EQ(translation, (Point { -200, 50 }));
    // The moves are spread over the drag's time, as a finger's are.
    EXPECT_NEAR(pan->velocity().x, -800, 1e-6);

    screen.window->setUserInteractionEnabled(false);
    // With the window's interaction turned off, a tap at the same point fails.
    EXPECT_FALSE(screen.automation.tapAt({ 80, 122 }));
}

TEST(Automation, typesIntoTheFirstResponderOneCharacterAtATime)
{
    Screen screen;
    auto field = std::make_shared<TextField>(Rect { 20, 100, 300, 30 });
    field->setAccessibilityIdentifier("address");
    std::vector<std::string> edits;
    field->addTarget([&](const std::shared_ptr<Object>&) { edits.push_back(field->text()); }, ControlEvents::EditingChanged);
    screen.root->view()->addSubview(field);

    // With no first responder, typing fails with this exact message.
    const auto withoutResponder = screen.automation.type("x");
    EXPECT_FALSE(withoutResponder);
    EXPECT_EQ(withoutResponder.error(), "no text field is first responder");

    ASSERT_TRUE(screen.automation.tap(Automation::Query::identifier("address")));
    ASSERT_TRUE(screen.automation.type("née"));
    EXPECT_EQ(field->text(), "née");
    // The edit callback fires once per character, so the two-byte é is a single step and there are
    // three edits, not four.
    EXPECT_EQ(edits, (std::vector<std::string> { "n", "né", "née" }));

    auto other = std::make_shared<TextField>(Rect { 20, 200, 300, 30 });
    screen.root->view()->addSubview(other);
    other->setEnabled(false);
    // type with a target field fails while that field is disabled and succeeds once it is enabled
    // again.
    EXPECT_FALSE(screen.automation.type(*other, "y"));
    other->setEnabled(true);
    EXPECT_TRUE(screen.automation.type(*other, "y"));
    EXPECT_EQ(other->text(), "y");
}

TEST(Automation, aSecureFieldShowsBulletsToTheDumpAndToQueries)
{
    Screen screen;
    auto field = std::make_shared<TextField>(Rect { 20, 100, 300, 30 });
    field->setAccessibilityIdentifier("password");
    field->setPlaceholder(std::string("Enter password"));
    field->setSecureTextEntry(true);
    screen.root->view()->addSubview(field);
    // The placeholder stays findable by text, even on a secure field.
    EXPECT_TRUE(screen.automation.find(Automation::Query::text("Enter password")));

    ASSERT_TRUE(screen.automation.type(*field, "pé1"));
    EXPECT_EQ(field->text(), "pé1");
    // One bullet per character, never the text itself.
    EXPECT_EQ(field->displayedText(), "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2");
    // A query for the real text finds nothing, and the dump must not contain the typed text's
    // opening characters.
    EXPECT_FALSE(screen.automation.find(Automation::Query::text("pé1")));
    EXPECT_EQ(screen.automation.dumpText().find("p\xC3\xA9"), std::string::npos);

    field->setSecureTextEntry(false);
    // Turning secure entry off shows the real text again.
    EXPECT_EQ(field->displayedText(), "pé1");
}

TEST(Automation, dumpDescribesTheVisibleTree)
{
    // A bare window with no root controller is used here, so the dump holds only the hand-built
    // tree.
    vexo::test::MainLoop loop;
    auto window = std::make_shared<Window>(Rect { 0, 0, 320, 480 });
    auto card = View::make({ 10.333, 20, 200, 100 });
    card->setAccessibilityIdentifier("card");
    auto title = Label::make({ 5, 5, 100, 20 });
    title->setText("Hello");
    auto field = std::make_shared<TextField>(Rect { 5, 40, 150, 30 });
    field->setPlaceholder("Name");
    field->setAccessibilityLabel("Your name");
    field->setEnabled(false);
    auto faded = View::make({ 0, 80, 10, 10 });
    faded->setAlpha(0.5);
    auto hidden = Label::make({ 0, 0, 50, 20 });
    hidden->setText("Secret");
    hidden->setHidden(true);
    auto offscreen = View::make({ 500, 0, 10, 10 });
    for (const auto& view : { std::static_pointer_cast<View>(title), std::static_pointer_cast<View>(field), faded, std::static_pointer_cast<View>(hidden), offscreen })
        card->addSubview(view);
    window->addSubview(card);

    Automation automation(window);
    // Frames are in window coordinates rounded to two places: the card's 10.333 appears as 10.33,
    // and the label's 10.333 + 5 as 15.33. The empty field shows its placeholder as its text. The
    // hidden label is left out, and so is the view at x 500, past the 320-point width. Keys such
    // as identifier appear only on views that set them.
    const auto expected = json::Value::parse(R"({
        "type": "Window", "frame": { "x": 0, "y": 0, "w": 320, "h": 480 }, "alpha": 1,
        "children": [ {
            "type": "View", "frame": { "x": 10.33, "y": 20, "w": 200, "h": 100 }, "alpha": 1, "identifier": "card",
            "children": [
                { "type": "Label", "frame": { "x": 15.33, "y": 25, "w": 100, "h": 20 }, "alpha": 1, "text": "Hello" },
                { "type": "TextField", "frame": { "x": 15.33, "y": 60, "w": 150, "h": 30 }, "alpha": 1, "text": "Name",
                  "enabled": false, "label": "Your name" },
                { "type": "View", "frame": { "x": 10.33, "y": 100, "w": 10, "h": 10 }, "alpha": 0.5 }
            ] } ] })");
    EXPECT_EQ(automation.dump(), expected) << automation.dumpText();
    // The text dump parses to the same JSON as dump().
    EXPECT_EQ(json::Value::parse(automation.dumpText()), expected);
}

TEST(Automation, withoutAWindowEverythingFailsQuietly)
{
    vexo::test::MainLoop loop;
    Automation automation;
    ASSERT_EQ(automation.window(), nullptr);
    // With no window, a query finds no match, so tap reports that no view has the text, while
    // tapAt reports the missing window.
    EXPECT_EQ(automation.tap(Automation::Query::text("OK")).error(), "no visible view with text \"OK\"");
    EXPECT_EQ(automation.tapAt({ 1, 1 }).error(), "there is no window");
    EXPECT_TRUE(automation.dump().is_null());
    EXPECT_TRUE(automation.screenshotPNG().empty());
}

TEST(Automation, aWindowHasOneFirstResponderAtATime)
{
    Screen screen;
    auto makeField = [&](const std::string& identifier, double y) {
        auto field = std::make_shared<TextField>(Rect { 20, y, 300, 30 });
        field->setAccessibilityIdentifier(identifier);
        screen.root->view()->addSubview(field);
        return field;
    };
    auto user = makeField("user", 100);
    auto password = makeField("password", 150);

    ASSERT_TRUE(screen.automation.tap(Automation::Query::identifier("user")));
    // Typing with no field given goes to the window's current first responder.
    ASSERT_TRUE(screen.automation.type("ann"));
    // Tapping the second field ends the first one's turn: typing goes to the second only.
    ASSERT_TRUE(screen.automation.tap(Automation::Query::identifier("password")));
    EXPECT_FALSE(user->isFirstResponder());
    ASSERT_TRUE(screen.automation.type("s3cret"));
    EXPECT_EQ(user->text(), "ann");
    EXPECT_EQ(password->text(), "s3cret");
    EXPECT_EQ(screen.window->firstResponder(), password);

    // Escape ends the typing; a field that leaves the window takes no more.
    ASSERT_TRUE(screen.automation.pressKey(Key::Escape));
    EXPECT_FALSE(password->isFirstResponder());
    ASSERT_TRUE(user->becomeFirstResponder());
    // Leaving the window resigns first responder, so the window has none and typing fails.
    user->removeFromSuperview();
    EXPECT_FALSE(user->isFirstResponder());
    EXPECT_FALSE(screen.window->firstResponder());
    EXPECT_FALSE(screen.automation.type("x"));

    // An alert without fields takes the keyboard from the field under it: Return is the alert's.
    ASSERT_TRUE(screen.automation.tap(Automation::Query::identifier("password")));
    bool confirmed = false;
    auto alert = AlertController::make("Saved", std::nullopt, AlertController::Style::Alert);
    alert->addAction(AlertAction::make("OK", AlertAction::Style::Default, [&](AlertAction&) { confirmed = true; }));
    screen.root->presentViewController(alert, true);
    screen.loop.runUntilIdle();
    // Presenting the alert takes first responder from the password field.
    EXPECT_FALSE(password->isFirstResponder());
    ASSERT_TRUE(screen.automation.pressKey(Key::Return));
    // runFor(1) lets the alert's dismissal and its action run before confirmed is checked.
    screen.loop.runFor(1);
    EXPECT_TRUE(confirmed);
}

namespace {

struct KeyCase {
    const char* name;
    std::vector<std::pair<const char*, AlertAction::Style>> actions;
    // The index of the preferred action, or -1.
    int preferred;
    const char* onReturn;
    // Null: Escape leaves the alert up.
    const char* onEscape;
};

// Each KeyCase row is run once for Return and once for Escape.
class AlertKeys : public ::testing::TestWithParam<KeyCase> { };

}

TEST_P(AlertKeys, typingGoesToTheFirstFieldAndReturnAndEscapePerformTheirActions)
{
    const auto& row = GetParam();
    for (const Key key : { Key::Return, Key::Escape }) {
        SCOPED_TRACE(key == Key::Return ? "Return" : "Escape");
        // A fresh screen and alert are built for each key, since either key may dismiss the alert.
        Screen screen;
        std::vector<std::string> performed;
        auto alert = AlertController::make("Enter Image URL", std::nullopt, AlertController::Style::Alert);
        alert->addTextField();
        alert->addTextField();
        for (const auto& [title, style] : row.actions) {
            std::string name = title;
            // The title is copied into name, so each lambda holds its own string; performed lives
            // through the whole iteration.
            alert->addAction(AlertAction::make(name, style, [&performed, name](AlertAction&) { performed.push_back(name); }));
        }
        // preferred indexes into actions() in the order they were added.
        if (row.preferred >= 0)
            alert->setPreferredAction(alert->actions()[static_cast<size_t>(row.preferred)]);
        screen.root->presentViewController(alert, true);
        screen.loop.runUntilIdle();

        // Right after the alert shows, typing goes to its first field.
        ASSERT_TRUE(screen.automation.type("cat.jpg"));
        EXPECT_EQ(alert->textFields().front()->text(), "cat.jpg");
        ASSERT_TRUE(screen.automation.pressKey(key));
        screen.loop.runFor(1);
        const char* expected = key == Key::Return ? row.onReturn : row.onEscape;
        if (expected) {
            EXPECT_EQ(performed, std::vector<std::string> { expected });
            EXPECT_FALSE(screen.root->presentedViewController());
        } else {
            EXPECT_TRUE(performed.empty());
            // When Escape has no action, the alert stays presented and nothing runs.
            EXPECT_EQ(screen.root->presentedViewController(), alert);
        }
    }
}

// Across these rows, Return performs the preferred action when one is set and otherwise the first
// action without the cancel style. In cancelFirst, that is Delete even though Cancel comes first.
INSTANTIATE_TEST_SUITE_P(Alerts, AlertKeys,
    ::testing::Values(
        KeyCase { "defaultAndCancel", { { "Fetch Image", AlertAction::Style::Default }, { "Cancel", AlertAction::Style::Cancel } }, -1, "Fetch Image", "Cancel" },
        KeyCase { "cancelFirst", { { "Cancel", AlertAction::Style::Cancel }, { "Delete", AlertAction::Style::Destructive } }, -1, "Delete", "Cancel" },
        KeyCase { "preferredOverFirst", { { "Later", AlertAction::Style::Default }, { "Now", AlertAction::Style::Default }, { "Cancel", AlertAction::Style::Cancel } }, 1, "Now", "Cancel" },
        // A confirming action given the cancel style to stand out: Escape takes the other one.
        KeyCase { "preferredWithTheCancelStyle", { { "Login", AlertAction::Style::Cancel }, { "Cancel", AlertAction::Style::Default } }, 0, "Login", "Cancel" },
        // Nothing backs out of an alert without a cancel action.
        KeyCase { "noWayOut", { { "Update Now", AlertAction::Style::Default } }, -1, "Update Now", nullptr }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Automation, escapeClosesWhatIsInFrontOneAtATime)
{
    Screen screen;
    auto popover = std::make_shared<ViewController>();
    popover->setModalPresentationStyle(ModalPresentationStyle::Popover);
    popover->setPreferredContentSize({ 300, 400 });
    ASSERT_TRUE(screen.root->presentViewController(popover, true));
    screen.loop.runFor(1);
    bool cancelled = false;
    auto alert = AlertController::make("Clear History", "Are you sure?", AlertController::Style::Alert);
    alert->addAction(AlertAction::make("Clear", AlertAction::Style::Default));
    alert->addAction(AlertAction::make("Cancel", AlertAction::Style::Cancel, [&](AlertAction&) { cancelled = true; }));
    // The alert is presented from the popover, not from root, which stacks it in front of the
    // popover.
    ASSERT_TRUE(popover->presentViewController(alert, true));
    screen.loop.runFor(1);

    // The alert backs out as its Cancel does; the popover under it stays.
    ASSERT_TRUE(screen.automation.pressKey(Key::Escape));
    screen.loop.runFor(1);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(screen.root->presentedViewController(), popover);
    EXPECT_FALSE(popover->presentedViewController());
    // Then the popover closes, as a tap outside it would; with nothing in front, Escape does nothing.
    ASSERT_TRUE(screen.automation.pressKey(Key::Escape));
    screen.loop.runFor(1);
    EXPECT_FALSE(screen.root->presentedViewController());
    // With nothing presented, sendKey reports that Escape was not handled.
    EXPECT_FALSE(screen.window->sendKey(Key::Escape));
}

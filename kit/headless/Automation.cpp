/*
 * Drives a kit window the way a person would. Every query and gesture starts from window(), which
 * is either the window given at construction or one looked up afresh from the application's
 * scenes, and preparedWindow lays it out before any geometry is read. visibleRect is the shared
 * rule for visibility: findAll filters matches with it, tapPoint aims at the centre of the rect it
 * returns, and dumpTree prunes the tree with it. Gestures go through the window's sendTap,
 * sendTouch and sendKey, and time moves only through advance, which runs the main run loop.
 */
#include "kit/headless/Automation.h"

#include "kit/foundation/RunLoop.h"
#include "kit/headless/HeadlessRenderer.h"
#include "kit/ui/Application.h"
#include "kit/ui/Button.h"
#include "kit/ui/Control.h"
#include "kit/ui/Menu.h"
#include "kit/ui/Scene.h"
#include "kit/ui/SegmentedControl.h"
#include "kit/ui/TableView.h"
#include "kit/ui/TableViewCell.h"
#include "kit/ui/TextField.h"
#include "kit/ui/Window.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>

namespace kit {

namespace {

// Views whose presentation alpha is below this count as not shown, for finding, tapping and
// dumping alike.
constexpr double minimumVisibleAlpha = 0.01;

// Rects that only share an edge, such as x 0 to 10 and x 10 to 20, give right == left and count as
// no overlap.
std::optional<Rect> intersection(const Rect& a, const Rect& b)
{
    const double left = std::max(a.minX(), b.minX()), right = std::min(a.maxX(), b.maxX());
    const double top = std::max(a.minY(), b.minY()), bottom = std::min(a.maxY(), b.maxY());
    if (right <= left || bottom <= top)
        return std::nullopt;
    return Rect { left, top, right - left, bottom - top };
}

// Checks only this view's own flag and alpha; visibleRect applies the same test to every ancestor.
bool isShown(const View& view)
{
    return !view.isHidden() && view.presentationAlpha() >= minimumVisibleAlpha;
}

std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

std::string formatNumber(double value)
{
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

std::string formatPoint(Point point)
{
    return "(" + formatNumber(point.x) + ", " + formatNumber(point.y) + ")";
}

// `Button "OK"`, `View id=backdrop`: enough for a person to tell which view a message means.
std::string describe(const View& view)
{
    std::string description = view.typeName();
    if (const auto& identifier = view.accessibilityIdentifier())
        description += " id=" + *identifier;
    // Shown text wins over the accessibility label, so the label appears only for views that show
    // no text.
    if (const auto text = view.displayedText())
        description += " " + quoted(*text);
    else if (const auto& label = view.accessibilityLabel())
        description += " label=" + quoted(*label);
    return description;
}

// Rounds to two decimals for the dump: 3.14159 becomes 314.159, then 314, then 3.14. The zero test
// turns a negative zero, as -0.004 gives, into plain 0 so it is not printed as -0.
double rounded(double value)
{
    const double result = std::round(value * 100) / 100;
    return result == 0 ? 0 : result;
}

// Sends one UTF-8 character at a time.
std::vector<std::string> characters(const std::string& text)
{
    std::vector<std::string> result;
    // Each piece is a lead byte plus the continuation bytes (10xxxxxx) that follow it, so "aé"
    // gives {"a", "é"}. No byte is dropped: a stray continuation byte becomes the lead of a piece
    // of its own.
    for (size_t i = 0; i < text.size();) {
        size_t length = 1;
        while (i + length < text.size() && (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80)
            ++length;
        result.push_back(text.substr(i, length));
        i += length;
    }
    return result;
}


}

// The view's optional attribute is compared with the value, so a view that lacks the attribute
// never matches.
bool Automation::Query::matches(const View& view) const
{
    switch (kind) {
    case Kind::Identifier:
        return view.accessibilityIdentifier() == value;
    case Kind::Label:
        return view.accessibilityLabel() == value;
    case Kind::Text:
        return view.displayedText() == value;
    }
    return false;
}

std::string Automation::Query::description() const
{
    switch (kind) {
    case Kind::Identifier:
        return "identifier " + quoted(value);
    case Kind::Label:
        return "label " + quoted(value);
    case Kind::Text:
        return "text " + quoted(value);
    }
    return quoted(value);
}

Automation::Result Automation::Result::failure(std::string message)
{
    Result result;
    result.m_error = std::move(message);
    return result;
}

Automation::Automation(std::shared_ptr<Window> window)
    : m_window(std::move(window))
{
}

// When no window was given, this is resolved again on each call: the first connected scene that is
// a WindowScene with at least one window supplies its first window. Scenes of other kinds, and
// window scenes without windows, are skipped.
std::shared_ptr<Window> Automation::window() const
{
    if (m_window)
        return m_window;
    for (const auto& scene : Application::shared().connectedScenes()) {
        if (auto windowScene = std::dynamic_pointer_cast<WindowScene>(scene)) {
            const auto windows = windowScene->windows();
            if (!windows.empty())
                return windows.front();
        }
    }
    return nullptr;
}

std::shared_ptr<Window> Automation::preparedWindow() const
{
    auto window = this->window();
    if (window)
        window->layoutIfNeeded();
    return window;
}

// Null when the view belongs to another window or to none. The view's bounds are taken in window
// coordinates and cut to the window. The walk up then fails on any hidden or faint view, and each
// clipping ancestor cuts the rect. As soon as the rect becomes empty the walk stops and nullopt is
// returned.
std::optional<Rect> Automation::visibleRect(const View& view) const
{
    const auto window = this->window();
    if (!window || view.window() != window.get())
        return std::nullopt;
    std::optional<Rect> visible = view.convertRectToView(view.bounds(), window.get());
    visible = intersection(*visible, window->bounds());
    // Clipping views above a view kept in front do not cut it.
    bool clipped = true;
    for (const View* current = &view; current && visible; current = current->superview().get()) {
        if (!isShown(*current))
            return std::nullopt;
        // The view's own clipsToBounds is skipped, because it limits only its subviews.
        if (clipped && current != &view && current->clipsToBounds())
            visible = intersection(*visible, current->convertRectToView(current->bounds(), window.get()));
        // Updated after the clip, so a view kept in front still clips its descendants to its own
        // bounds, while the clipping ancestors above it no longer cut them.
        clipped = clipped && !current->keepsInFront();
    }
    return visible;
}

// Walks depth-first, taking a parent before its children and each view's subviews from last to
// first, so front-most views come first. A hidden or faint view ends the walk of its whole
// subtree. Matches inside a kept-in-front subtree go to a separate list that is placed before the
// rest, and each list keeps the walk's order.
std::vector<std::shared_ptr<View>> Automation::findAll(const Query& query) const
{
    std::vector<std::shared_ptr<View>> found;
    const auto window = preparedWindow();
    if (!window)
        return found;
    // Views kept in front, and what they hold, are in front of all the others.
    std::vector<std::shared_ptr<View>> inFront;
    std::function<void(const std::shared_ptr<View>&, bool)> visit = [&](const std::shared_ptr<View>& view, bool keptInFront) {
        if (!isShown(*view))
            return;
        keptInFront = keptInFront || view->keepsInFront();
        // visibleRect catches what the walk alone does not: clipping, and views outside the
        // window.
        if (query.matches(*view) && visibleRect(*view))
            (keptInFront ? inFront : found).push_back(view);
        const auto& subviews = view->subviews();
        for (auto it = subviews.rbegin(); it != subviews.rend(); ++it)
            visit(*it, keptInFront);
    };
    visit(window, false);
    inFront.insert(inFront.end(), found.begin(), found.end());
    return inFront;
}

std::shared_ptr<View> Automation::find(const Query& query) const
{
    auto all = findAll(query);
    return all.empty() ? nullptr : all.front();
}

// Aims at the centre of the visible rect and hit-tests the window there. The tap counts when
// isDescendantOf reports the hit view within the view. Otherwise the message names whatever the
// hit test returned, such as a dimming view laid over a button.
Automation::Result Automation::tapPoint(const View& view, Point& point) const
{
    const auto window = preparedWindow();
    if (!window)
        return Result::failure("there is no window");
    const auto visible = visibleRect(view);
    if (!visible)
        return Result::failure(describe(view) + " is not visible");
    const auto* control = dynamic_cast<const Control*>(&view);
    if (control && !control->isEnabled())
        return Result::failure(describe(view) + " is disabled");
    point = { visible->midX(), visible->midY() };
    const auto hit = window->hitTest(point);
    if (hit && hit->isDescendantOf(view))
        return Result::success();
    // A label inside a button is no control and takes no touches. When the hit test returns the
    // button, the label lies inside the hit view, so a tap on the label is accepted as a tap on
    // the button.
    const bool passesTouchesOn = !control && !view.isUserInteractionEnabled();
    if (hit && passesTouchesOn && view.isDescendantOf(*hit))
        return Result::success();
    const std::string target = hit ? describe(*hit) : "nothing that takes touches";
    return Result::failure("a tap on " + describe(view) + " at " + formatPoint(point) + " would reach " + target);
}

// All checks happen in tapPoint before any event is sent, so a failed tap sends the app nothing.
Automation::Result Automation::tap(const View& view)
{
    Point point;
    if (auto result = tapPoint(view, point); !result)
        return result;
    window()->sendTap(point);
    return Result::success();
}

Automation::Result Automation::tap(const Query& query)
{
    const auto view = find(query);
    if (!view)
        return Result::failure("no visible view with " + query.description());
    return tap(*view);
}

// Only the first tap is checked against the view. The second goes through tapAt at once, with no
// advance in between, so the app's work queued by the first tap has not run yet. Only touchDown's
// check that something there takes touches applies to it.
Automation::Result Automation::doubleTap(const Query& query)
{
    const auto view = find(query);
    if (!view)
        return Result::failure("no visible view with " + query.description());
    Point point;
    if (auto result = tapPoint(*view, point); !result)
        return result;
    window()->sendTap(point);
    return tapAt(point);
}

Automation::Result Automation::tapAt(Point point)
{
    if (auto result = touchDown(point); !result)
        return result;
    touchUp(point);
    return Result::success();
}

// The began touch is sent before the check, so even a point over nothing touchable delivers it,
// and the failure is read back from isTouchActive.
Automation::Result Automation::touchDown(Point point)
{
    const auto window = preparedWindow();
    if (!window)
        return Result::failure("there is no window");
    window->sendTouch(Window::TouchPhase::Began, point);
    if (!window->isTouchActive())
        return Result::failure("nothing at " + formatPoint(point) + " takes touches");
    return Result::success();
}

// Unlike touchDown, this does not lay out first, and it does nothing when there is no window.
void Automation::touchMove(Point point)
{
    if (const auto window = this->window())
        window->sendTouch(Window::TouchPhase::Moved, point);
}

void Automation::touchUp(Point point)
{
    if (const auto window = this->window())
        window->sendTouch(Window::TouchPhase::Ended, point);
}

// Only the down touch is checked; the release is sent whatever the held time changed.
Automation::Result Automation::pressAndHold(const View& view, double seconds)
{
    Point point;
    if (auto result = tapPoint(view, point); !result)
        return result;
    if (auto result = touchDown(point); !result)
        return result;
    advance(seconds);
    touchUp(point);
    return Result::success();
}

Automation::Result Automation::drag(Point from, Point to, double seconds, int steps)
{
    if (auto result = touchDown(from); !result)
        return result;
    // With from (0,0), to (100,0), 0.25 s and 10 steps, each step runs the loop for 0.025 s and
    // moves to x = 10, 20, up to 100. A steps value of 0 or less gives one move to `to` after the
    // whole 0.25 s.
    steps = std::max(1, steps);
    for (int step = 1; step <= steps; ++step) {
        advance(seconds / steps);
        const double progress = static_cast<double>(step) / steps;
        touchMove({ from.x + (to.x - from.x) * progress, from.y + (to.y - from.y) * progress });
    }
    touchUp(to);
    return Result::success();
}

// Climbs from the view itself to the nearest TableViewCell, whose direct superview must be a
// TableView. shared_from_this needs the view to be owned by a shared_ptr.
Automation::Result Automation::swipeToDelete(const View& view)
{
    std::shared_ptr<TableViewCell> cell;
    for (auto ancestor = std::static_pointer_cast<View>(const_cast<View&>(view).shared_from_this()); ancestor; ancestor = ancestor->superview()) {
        if ((cell = std::dynamic_pointer_cast<TableViewCell>(ancestor)))
            break;
    }
    if (!cell || !std::dynamic_pointer_cast<TableView>(cell->superview()))
        return Result::failure(describe(view) + " is not in a table row");
    const auto rect = visibleRect(*cell);
    if (!rect)
        return Result::failure(describe(*cell) + " is not visible");
    // From near the row's right edge, leftwards past the button's width, held horizontal.
    const Point from { rect->maxX() - 8, rect->midY() };
    const Point to { from.x - TableView::deleteButtonWidth - 40, from.y };
    if (auto result = drag(from, to); !result)
        return result;
    // Lets the row's reveal settle on the loop clock before checking whether the delete button is
    // visible.
    advance(0.5);
    auto button = cell->deleteButton();
    if (!button || !isVisible(*button))
        return Result::failure(describe(*cell) + " shows no delete button after the swipe");
    return tap(*button);
}

Automation::Result Automation::swipeToDelete(const Query& query)
{
    auto view = find(query);
    if (!view)
        return Result::failure("no visible view with " + query.description());
    return swipeToDelete(*view);
}

// On a missing title, the failure lists the menu's titles in order, for example (it has "Copy",
// "Paste").
Automation::Result Automation::chooseMenuItem(const std::string& title)
{
    auto menu = Menu::presentedMenu();
    if (!menu)
        return Result::failure("no menu is open");
    if (!menu->chooseItem(title)) {
        std::string items;
        for (const auto& item : menu->children())
            items += (items.empty() ? "\"" : ", \"") + item->title() + "\"";
        return Result::failure("the open menu has no item \"" + title + "\" (it has " + items + ")");
    }
    return Result::success();
}

std::vector<std::string> Automation::openMenuItems() const
{
    std::vector<std::string> titles;
    if (auto menu = Menu::presentedMenu()) {
        for (const auto& item : menu->children())
            titles.push_back(item->title());
    }
    return titles;
}

// A multi-byte character such as é reaches insertText whole, never split into its bytes.
Automation::Result Automation::type(const std::string& text)
{
    const auto window = preparedWindow();
    if (!window)
        return Result::failure("there is no window");
    auto field = std::dynamic_pointer_cast<TextField>(window->firstResponder());
    if (!field)
        return Result::failure("no text field is first responder");
    for (const auto& character : characters(text))
        field->insertText(character);
    return Result::success();
}

// Fails without typing when the field refuses to become first responder; the window is not looked
// up or laid out.
Automation::Result Automation::type(TextField& field, const std::string& text)
{
    if (!field.becomeFirstResponder())
        return Result::failure(describe(field) + " cannot become first responder");
    for (const auto& character : characters(text))
        field.insertText(character);
    return Result::success();
}

// Succeeds whenever a window exists; nothing checks whether anything acted on the key.
Automation::Result Automation::pressKey(Key key)
{
    const auto window = preparedWindow();
    if (!window)
        return Result::failure("there is no window");
    window->sendKey(key);
    return Result::success();
}

// Holds and drags time themselves through here, so the run loop's clock decides how long they
// last.
void Automation::advance(double seconds)
{
    RunLoop::main().runFor(seconds);
}

namespace {

// Keys in the order written, so that the text reads type first and children last.
using OrderedJSON = nlohmann::ordered_json;

// Builds the tree back to front, taking subviews in their own order, the reverse of findAll.
// Children are built first, so a container whose own rect is not visible, such as a zero-size
// group, stays in the dump when it has a visible child. Frames are the full bounds in window
// coordinates, not the clipped rect. Without a window, or when the window itself is not shown, the
// result is JSON null.
OrderedJSON dumpTree(const Automation& automation)
{
    const auto window = automation.window();
    if (!window)
        return nullptr;
    window->layoutIfNeeded();
    std::function<std::optional<OrderedJSON>(const View&)> node = [&](const View& view) -> std::optional<OrderedJSON> {
        if (!isShown(view))
            return std::nullopt;
        OrderedJSON children = OrderedJSON::array();
        for (const auto& subview : view.subviews()) {
            if (auto child = node(*subview))
                children.push_back(std::move(*child));
        }
        if (children.empty() && !automation.visibleRect(view))
            return std::nullopt;
        const Rect frame = view.convertRectToView(view.bounds(), window.get());
        OrderedJSON result = OrderedJSON::object();
        result["type"] = view.typeName();
        result["frame"] = { { "x", rounded(frame.x()) }, { "y", rounded(frame.y()) }, { "w", rounded(frame.width()) }, { "h", rounded(frame.height()) } };
        result["alpha"] = rounded(view.presentationAlpha());
        if (const auto text = view.displayedText())
            result["text"] = *text;
        // Controls add enabled, and a SegmentedControl also adds its selected index.
        if (const auto* control = dynamic_cast<const Control*>(&view))
            result["enabled"] = control->isEnabled();
        if (const auto* segments = dynamic_cast<const SegmentedControl*>(&view))
            result["selectedSegmentIndex"] = segments->selectedSegmentIndex();
        if (const auto checked = view.accessibilityChecked())
            result["on"] = *checked;
        if (const auto& identifier = view.accessibilityIdentifier())
            result["identifier"] = *identifier;
        if (const auto& label = view.accessibilityLabel())
            result["label"] = *label;
        if (!children.empty())
            result["children"] = std::move(children);
        return result;
    };
    return node(*window).value_or(nullptr);
}

}

// Converts between the two JSON types by serializing and then parsing again.
json::Value Automation::dump() const
{
    return json::Value::parse(dumpTree(*this).dump());
}

std::string Automation::dumpText() const
{
    return dumpTree(*this).dump(2);
}

std::vector<uint8_t> Automation::screenshotPNG(double scale) const
{
    const auto window = preparedWindow();
    if (!window)
        return {};
    return HeadlessRenderer::renderWindowPNG(*window, scale);
}

}

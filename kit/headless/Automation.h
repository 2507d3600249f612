#pragma once

#include "kit/foundation/JSON.h"
#include "kit/graphics/Geometry.h"
#include "kit/ui/Key.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

class TextField;
class View;
class Window;

// Drives a window as a person would, for tests and scripts: finds what is on screen, taps and
// drags through the window's own touch path (the one a click takes), types into text fields,
// moves the run loop's clock, and describes or pictures what is shown.
class Automation {
public:
    // How a view is named: by accessibility identifier, accessibility label or the text it
    // shows (displayedText), each matched exactly.
    struct Query {
        enum class Kind { Identifier, Label, Text };
        Kind kind { Kind::Text };
        std::string value;

        static Query identifier(std::string value) { return { Kind::Identifier, std::move(value) }; }
        static Query label(std::string value) { return { Kind::Label, std::move(value) }; }
        static Query text(std::string value) { return { Kind::Text, std::move(value) }; }
        bool matches(const View& view) const;
        // `identifier "search"`, for messages.
        std::string description() const;
    };

    // Success, or what went wrong in words a test or script can print.
    class Result {
    public:
        static Result success() { return Result(); }
        static Result failure(std::string message);
        bool succeeded() const { return !m_error.has_value(); }
        explicit operator bool() const { return succeeded(); }
        // Empty on success.
        std::string error() const { return m_error.value_or(""); }

    private:
        std::optional<std::string> m_error;
    };

    // Drives the first window of the first connected scene, looked up on every use.
    Automation() = default;
    explicit Automation(std::shared_ptr<Window> window);

    // Null when there is none.
    std::shared_ptr<Window> window() const;

    // Finding looks only at visible views: in the window, with no hidden view on the way up,
    // every presentation alpha on the way up at least 0.01, and some part inside the window
    // and inside every clipping superview. The front-most match comes first (later siblings
    // before earlier ones, a view before its subviews, so a button before its title label).
    // The window is laid out first when its layout is due.
    std::shared_ptr<View> find(const Query& query) const;
    std::vector<std::shared_ptr<View>> findAll(const Query& query) const;
    // The part of the view that can be seen, in window coordinates.
    std::optional<Rect> visibleRect(const View& view) const;
    bool isVisible(const View& view) const { return visibleRect(view).has_value(); }

    // Taps the centre of the view's visible part. Fails, without touching, when the view is not
    // visible, is a disabled control, or when the touch would land elsewhere: on a view laid
    // over it (an alert's dimming view), or past a view that takes no touches. A view that takes
    // no touches and is no control (a label, a picture) is tapped through to its container,
    // as a finger on it would be.
    Result tap(const View& view);
    Result tap(const Query& query);
    Result tapAt(Point point);
    // A double click quicker than the app answers: a tap on the view as above, then a second
    // at the same point before the app's next turn, on whatever is there by then.
    Result doubleTap(const Query& query);

    // A held touch: down now, moved, up later. touchDown fails when nothing under the point
    // takes touches.
    Result touchDown(Point point);
    void touchMove(Point point);
    void touchUp(Point point);
    // Down on the view's centre (checked as tap checks), held for `seconds` of the clock, up.
    Result pressAndHold(const View& view, double seconds);
    // Down at `from`, `steps` moves spread over `seconds` of the clock, up at `to`.
    Result drag(Point from, Point to, double seconds = 0.25, int steps = 10);

    // Swipe to delete: drags the table row that holds the view to the left until its delete
    // button shows, then taps that button, as a person does. Fails when the view is not in a
    // visible table row or the row offers no delete button.
    Result swipeToDelete(const View& view);
    Result swipeToDelete(const Query& query);

    // Chooses the item with this exact title in the open menu (a button's menu), as a person
    // picking it. Fails when no menu is open or it has no such item.
    Result chooseMenuItem(const std::string& title);
    // The titles of the open menu's items; empty when no menu is open.
    std::vector<std::string> openMenuItems() const;

    // Types into the text field that is first responder, one character at a time, so the field
    // reports EditingChanged for each as it does for a person typing.
    Result type(const std::string& text);
    // Makes the field first responder, then types into it.
    Result type(TextField& field, const std::string& text);
    // Presses Return or Escape on the window's keyboard (Window::sendKey). A key that nothing
    // acts on is not a failure: a person may press it anywhere.
    Result pressKey(Key key);

    // Runs the main loop for `seconds` of its clock (instantly on the virtual clock).
    void advance(double seconds);

    // The visible views as a tree: type, frame in window coordinates (x, y, w, h rounded to
    // 0.01), presentation alpha, text when the view shows one, enabled for controls,
    // identifier and label when set, children when there are visible ones.
    json::Value dump() const;
    std::string dumpText() const;
    // The window as drawn now (laid out first). Empty without a window.
    std::vector<uint8_t> screenshotPNG(double scale = 1) const;

private:
    // The window, laid out when due.
    std::shared_ptr<Window> preparedWindow() const;
    // Where a tap on the view lands, or why it cannot be tapped.
    Result tapPoint(const View& view, Point& point) const;

    std::shared_ptr<Window> m_window;
};

}

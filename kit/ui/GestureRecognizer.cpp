/*
 * Turns touch points, in window coordinates, into gesture states, and calls the recognizer's
 * actions when the state becomes Began, Changed or Ended. The base class keeps the latest point
 * and runs the actions. A tap fails once the touch strays past a fixed distance and ends when the
 * touch lifts within it. A pan begins past that distance, reports each later move and tracks
 * velocity. The state lasts across touches until reset or touchesCancelled returns it to Possible.
 */
#include "kit/ui/GestureRecognizer.h"

#include "kit/foundation/RunLoop.h"
#include "kit/ui/View.h"

#include <cmath>

namespace kit {

namespace {

// How far, in points, a touch may move from its start and still be a tap; a pan must move farther
// than this before it begins.
constexpr double tapSlop = 10;

double distance(Point a, Point b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

}

GestureRecognizer::GestureRecognizer(ActionFunction action)
{
    // An empty action is not stored, so the default constructor leaves the list empty.
    if (action)
        m_actions.push_back(std::move(action));
}

void GestureRecognizer::addTarget(ActionFunction action)
{
    m_actions.push_back(std::move(action));
}

Point GestureRecognizer::locationInView(const View* view) const
{
    if (!view)
        return m_location;
    // Converts from window coordinates, which the null source view stands for.
    return view->convertPointFromView(m_location, nullptr);
}

void GestureRecognizer::setState(State state)
{
    m_state = state;
    if (state == State::Began || state == State::Changed || state == State::Ended) {
        // The recognizer must be owned by a shared pointer; this extra reference keeps it alive if
        // an action releases it.
        auto self = std::static_pointer_cast<GestureRecognizer>(shared_from_this());
        // Runs over a copy, so an action that adds targets does not disturb the loop.
        auto actions = m_actions;
        for (auto& action : actions)
            action(*self);
    }
}

void GestureRecognizer::touchesBegan(Point point) { m_location = point; }
void GestureRecognizer::touchesMoved(Point point) { m_location = point; }
void GestureRecognizer::touchesEnded(Point point) { m_location = point; }

void GestureRecognizer::touchesCancelled()
{
    // An active gesture passes through Cancelled, which calls no actions, and any state then
    // returns to Possible.
    if (m_state == State::Began || m_state == State::Changed)
        setState(State::Cancelled);
    m_state = State::Possible;
}

void GestureRecognizer::reset()
{
    m_state = State::Possible;
}

void GestureRecognizer::attach(const std::shared_ptr<View>& view)
{
    m_view = view;
}

void TapGestureRecognizer::touchesBegan(Point point)
{
    GestureRecognizer::touchesBegan(point);
    m_start = point;
}

void TapGestureRecognizer::touchesMoved(Point point)
{
    GestureRecognizer::touchesMoved(point);
    // Once Failed, the tap stays failed, and touchesEnded finds no Possible state.
    if (distance(point, m_start) > tapSlop)
        setState(State::Failed);
}

void TapGestureRecognizer::touchesEnded(Point point)
{
    GestureRecognizer::touchesEnded(point);
    // From (0,0), a lift at (6,8) is exactly 10 away and ends the tap; a lift at (6,9) does not.
    if (state() == State::Possible && distance(point, m_start) <= tapSlop)
        setState(State::Ended);
}

Point PanGestureRecognizer::translationInView(const View*) const
{
    // Measured from the first touch, in window coordinates; the view argument is not used.
    return { m_location.x - m_start.x, m_location.y - m_start.y };
}

void PanGestureRecognizer::touchesBegan(Point point)
{
    GestureRecognizer::touchesBegan(point);
    m_start = m_previous = point;
    m_previousTime = RunLoop::main().now();
    m_velocity = {};
}

void PanGestureRecognizer::touchesMoved(Point point)
{
    GestureRecognizer::touchesMoved(point);
    const double now = RunLoop::main().now();
    // At least 1/120 second, so two events with the same time never divide by zero; 5 points moved
    // in that case give 600 points per second.
    const double elapsed = std::max(now - m_previousTime, 1.0 / 120);
    m_velocity = { (point.x - m_previous.x) / elapsed, (point.y - m_previous.y) / elapsed };
    m_previous = point;
    m_previousTime = now;
    if (state() == State::Possible) {
        if (distance(point, m_start) > tapSlop)
            setState(State::Began);
    } else if (state() == State::Began || state() == State::Changed) {
        setState(State::Changed);
    }
}

void PanGestureRecognizer::touchesEnded(Point point)
{
    GestureRecognizer::touchesEnded(point);
    // A touch that lifts before moving past the slop fails rather than ending.
    if (state() == State::Began || state() == State::Changed)
        setState(State::Ended);
    else
        setState(State::Failed);
}

}

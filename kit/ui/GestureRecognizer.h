#pragma once

#include "kit/graphics/Geometry.h"
#include "kit/ui/Object.h"

#include <functional>
#include <memory>
#include <vector>

namespace kit {

class View;

// Recognises a gesture from the touches that land on its view or the view's subviews and
// then calls its actions. Touch points are in window coordinates.
class GestureRecognizer : public Object {
public:
    enum class State { Possible, Began, Changed, Ended, Cancelled, Failed };
    using ActionFunction = std::function<void(GestureRecognizer&)>;

    explicit GestureRecognizer(ActionFunction action = {});

    void addTarget(ActionFunction action);
    std::shared_ptr<View> view() const { return m_view.lock(); }
    State state() const { return m_state; }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool cancelsTouchesInView() const { return m_cancelsTouchesInView; }
    void setCancelsTouchesInView(bool cancels) { m_cancelsTouchesInView = cancels; }
    // Where the touch is, in `view`'s coordinates (window coordinates for null).
    Point locationInView(const View* view) const;

    virtual void touchesBegan(Point point);
    virtual void touchesMoved(Point point);
    virtual void touchesEnded(Point point);
    virtual void touchesCancelled();
    virtual void reset();

    void attach(const std::shared_ptr<View>& view);

protected:
    void setState(State state);
    Point m_location;

private:
    std::weak_ptr<View> m_view;
    std::vector<ActionFunction> m_actions;
    State m_state { State::Possible };
    bool m_enabled { true };
    bool m_cancelsTouchesInView { true };
};

// One tap: a touch that ends near where it began.
class TapGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;

    void touchesBegan(Point point) override;
    void touchesMoved(Point point) override;
    void touchesEnded(Point point) override;

private:
    Point m_start;
};

// A continuous drag: Began once the touch moved past a small distance, Changed as it
// moves, Ended when it lifts.
class PanGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;

    Point translationInView(const View* view) const;
    // Points per second over the last movement.
    Point velocity() const { return m_velocity; }

    void touchesBegan(Point point) override;
    void touchesMoved(Point point) override;
    void touchesEnded(Point point) override;

private:
    Point m_start;
    Point m_previous;
    double m_previousTime { 0 };
    Point m_velocity;
};

}

#pragma once

#include "kit/graphics/Color.h"
#include "kit/graphics/Geometry.h"
#include "kit/ui/Object.h"

#include <vector>

namespace kit {

class Painter;
class View;

// Content a view's layer holds besides the view's own: drawn over the view's background and
// own content and under its subviews, in the view's coordinates, in insertion order.
class Layer : public Object {
public:
    Rect frame() const { return m_frame; }
    void setFrame(Rect frame);
    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden);

    virtual void draw(Painter& painter) const = 0;

    // The view whose layer holds this one (set by View::insertSublayer), or null.
    View* owner() const { return m_owner; }
    void setOwner(View* owner) { m_owner = owner; }

protected:
    // Asks the owning view to be drawn again.
    void setNeedsDisplay();

private:
    Rect m_frame;
    bool m_hidden { false };
    View* m_owner { nullptr };
};

// A linear gradient filling its frame: colours placed at locations along the line from the
// start point to the end point, both in the frame's unit square.
class GradientLayer final : public Layer {
public:
    const std::vector<Color>& colors() const { return m_colors; }
    void setColors(std::vector<Color> colors);
    const std::vector<double>& locations() const { return m_locations; }
    void setLocations(std::vector<double> locations);
    Point startPoint() const { return m_startPoint; }
    void setStartPoint(Point point);
    Point endPoint() const { return m_endPoint; }
    void setEndPoint(Point point);

    void draw(Painter& painter) const override;

private:
    std::vector<Color> m_colors;
    std::vector<double> m_locations;
    Point m_startPoint { 0.5, 0 };
    Point m_endPoint { 0.5, 1 };
};

}

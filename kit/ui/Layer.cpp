/*
 * Layer setters store a value and ask the owning view to draw again. Frame and hidden skip the
 * request when the value is unchanged; the gradient setters always request it. GradientLayer draws
 * by handing its frame, colours, locations and end points to the painter's linear gradient fill.
 */
#include "kit/ui/Layer.h"

#include "kit/graphics/Painter.h"
#include "kit/ui/View.h"

namespace kit {

void Layer::setFrame(Rect frame)
{
    if (m_frame == frame)
        return;
    m_frame = frame;
    setNeedsDisplay();
}

void Layer::setHidden(bool hidden)
{
    if (m_hidden == hidden)
        return;
    m_hidden = hidden;
    setNeedsDisplay();
}

void Layer::setNeedsDisplay()
{
    // A layer not yet inserted into a view has no owner, so changes made before insertion request
    // nothing.
    if (m_owner)
        m_owner->setNeedsDisplay();
}

void GradientLayer::setColors(std::vector<Color> colors)
{
    // There is no equality check here, so setting the same colours still requests a redraw.
    m_colors = std::move(colors);
    setNeedsDisplay();
}

void GradientLayer::setLocations(std::vector<double> locations)
{
    m_locations = std::move(locations);
    setNeedsDisplay();
}

void GradientLayer::setStartPoint(Point point)
{
    m_startPoint = point;
    setNeedsDisplay();
}

void GradientLayer::setEndPoint(Point point)
{
    m_endPoint = point;
    setNeedsDisplay();
}

void GradientLayer::draw(Painter& painter) const
{
    painter.fillLinearGradient(frame(), m_colors, m_locations, m_startPoint, m_endPoint);
}

}

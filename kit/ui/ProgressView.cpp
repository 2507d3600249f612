/*
 * A progress bar that ignores touches. It draws a rounded track, then a rounded fill whose width
 * is the progress fraction, kept between 0 and 1. Progress and both colours can also be set by key
 * name, falling back to the view's own keys.
 */
#include "kit/ui/ProgressView.h"

#include "kit/graphics/Painter.h"
#include "kit/ui/KeyValue.h"

#include <algorithm>

namespace kit {

ProgressView::ProgressView()
    : ProgressView(Rect { 0, 0, 150, 4 })
{
}

ProgressView::ProgressView(Rect frame)
    : View(frame)
{
    setUserInteractionEnabled(false);
    setAccessibilityRole(AccessibilityRole::ProgressIndicator);
}

void ProgressView::setProgress(float progress, bool)
{
    // Out-of-range values are pinned, so 1.5 fills the bar and -0.2 leaves it empty.
    m_progress = std::clamp(progress, 0.0f, 1.0f);
    notifyChange(ViewChange::Content);
}

KeyValueResult ProgressView::setValueForKey(std::string_view key, const std::any& value)
{
    if (key == "progress")
        return setKeyValue(numberKeyValue(value), [this](double progress) { setProgress(static_cast<float>(progress)); });
    if (key == "progressTintColor")
        return setKeyValue(colorKeyValue(value), [this](Color color) { progressTintColor = color; });
    if (key == "trackTintColor")
        return setKeyValue(colorKeyValue(value), [this](Color color) { trackTintColor = color; });
    return View::setValueForKey(key, value);
}

void ProgressView::drawContent(Painter& painter) const
{
    const Rect area = bounds();
    // A radius of half the height gives both the track and the fill fully round ends.
    const double radius = area.height() / 2;
    painter.fillRoundedRect(area, radius, trackTintColor.value_or(Color::systemGray5()));
    // At zero progress only the track is drawn.
    if (m_progress <= 0)
        return;
    Rect filled = area;
    // A 150-point bar at progress 0.4 fills 60 points from the left.
    filled.size.width = area.width() * m_progress;
    // An unset fill colour falls back to the view's tint colour, just as an unset track colour
    // falls back to systemGray5.
    painter.fillRoundedRect(filled, radius, progressTintColor.value_or(tintColor()));
}

}

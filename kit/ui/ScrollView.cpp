/*
 * Scrolls by moving the bounds origin. Every offset change goes through setBounds, which fires
 * contentOffsetDidChange and onDidScroll only when the origin actually moved. The pan recognizer
 * is made in the constructor but attached only once the view is in a window and owned by a
 * shared_ptr. Drags are clamped between offsets derived from the content size, the bounds and the
 * adjusted insets. Inset changes and layout both move an offset that rests at the top edge along
 * with that edge.
 */
#include "kit/ui/ScrollView.h"

#include "kit/ui/GestureRecognizer.h"
#include "kit/ui/KeyValue.h"

#include <algorithm>

namespace kit {

ScrollView::ScrollView()
    : ScrollView(Rect {})
{
}

ScrollView::ScrollView(Rect frame)
    : View(frame)
    , m_pan(std::make_shared<PanGestureRecognizer>())
{
    // Clipping hides the content that lies outside the current offset's rectangle.
    setClipsToBounds(true);
}

ScrollView::~ScrollView() = default;

void ScrollView::setContentSize(Size size)
{
    m_contentSize = size;
}

void ScrollView::setContentOffset(Point offset)
{
    const Rect current = bounds();
    setBounds({ offset, current.size });
}

void ScrollView::setContentOffset(Point offset, bool animated)
{
    if (!animated) {
        // Both branches call the one-argument overload; the animated branch runs it inside a
        // 0.3-second animation.
        performWithoutAnimation([&] { setContentOffset(offset); });
        return;
    }
    animate(0.3, [&] { setContentOffset(offset); });
}

void ScrollView::setContentInset(EdgeInsets inset)
{
    const EdgeInsets oldAdjusted = adjustedContentInset();
    m_contentInset = inset;
    // For example, with a 20-point top inset the resting offset is y = -20. Raising the inset to
    // 64 moves the offset to -64, while a scrolled offset such as 100 stays where it is.
    const EdgeInsets newAdjusted = adjustedContentInset();
    // Content resting at its top edge stays there when the edge moves.
    if (contentOffset().y == -oldAdjusted.top && newAdjusted.top != oldAdjusted.top)
        setContentOffset({ contentOffset().x, -newAdjusted.top });
    // Recording the new inset here stops layoutSubviews from moving the offset a second time for
    // the same change.
    m_lastAdjustedInset = newAdjusted;
    setNeedsLayout();
}

EdgeInsets ScrollView::adjustedContentInset() const
{
    EdgeInsets adjusted = m_contentInset;
    // With Never, the safe area is ignored and only the content inset counts.
    if (m_adjustmentBehavior == ContentInsetAdjustmentBehavior::Never)
        return adjusted;
    const EdgeInsets safeArea = safeAreaInsets();
    adjusted.top += safeArea.top;
    adjusted.bottom += safeArea.bottom;
    // The horizontal safe area counts only when the content is wider than the bounds, that is,
    // when it scrolls sideways.
    if (m_contentSize.width > bounds().width()) {
        adjusted.left += safeArea.left;
        adjusted.right += safeArea.right;
    }
    return adjusted;
}

void ScrollView::setContentInsetAdjustmentBehavior(ContentInsetAdjustmentBehavior behavior)
{
    m_adjustmentBehavior = behavior;
    setNeedsLayout();
}

void ScrollView::setScrollEnabled(bool enabled)
{
    m_scrollEnabled = enabled;
    m_pan->setEnabled(enabled);
}

std::shared_ptr<PanGestureRecognizer> ScrollView::panGestureRecognizer()
{
    // The target holds a weak self, which needs the view to be owned by a shared_ptr. The flag
    // makes sure the target and the recognizer are added only once.
    if (!m_panAttached && !weak_from_this().expired()) {
        m_panAttached = true;
        // The weak capture avoids a cycle from view to recognizer to target and back to the view;
        // a pan after the view is gone does nothing.
        m_pan->addTarget([weak = weakAs<ScrollView>()](GestureRecognizer& recognizer) {
            if (auto self = weak.lock())
                self->handlePan(static_cast<PanGestureRecognizer&>(recognizer));
        });
        addGestureRecognizer(m_pan);
    }
    return m_pan;
}

void ScrollView::didMoveToWindow()
{
    View::didMoveToWindow();
    // Leaving a window does not detach the recognizer; it stays added.
    if (window())
        panGestureRecognizer();
}

Point ScrollView::minimumContentOffset() const
{
    const EdgeInsets inset = adjustedContentInset();
    return { -inset.left, -inset.top };
}

Point ScrollView::maximumContentOffset() const
{
    const EdgeInsets inset = adjustedContentInset();
    const Point minimum = minimumContentOffset();
    // For example, with a content height of 1000, a bounds height of 600, a top inset of 20 and a
    // bottom inset of 30, the minimum y is -20 and the maximum y is max(-20, 1000 + 30 - 600) =
    // 430. Content shorter than the bounds gets a maximum equal to the minimum, so it cannot
    // scroll.
    return { std::max(minimum.x, m_contentSize.width + inset.right - bounds().width()),
        std::max(minimum.y, m_contentSize.height + inset.bottom - bounds().height()) };
}

Point ScrollView::clampedContentOffset(Point offset) const
{
    const Point minimum = minimumContentOffset();
    const Point maximum = maximumContentOffset();
    return { std::clamp(offset.x, minimum.x, maximum.x), std::clamp(offset.y, minimum.y, maximum.y) };
}

void ScrollView::setBounds(Rect newBounds)
{
    const Point oldOffset = bounds().origin;
    View::setBounds(newBounds);
    // A change of size alone, such as a resize, fires no scroll callbacks.
    if (oldOffset == newBounds.origin)
        return;
    contentOffsetDidChange();
    if (onDidScroll)
        onDidScroll(*this);
}

void ScrollView::layoutSubviews()
{
    View::layoutSubviews();
    // The safe area may have moved the top edge (a new window, a new window inset): content
    // that rested at the old edge follows it.
    const EdgeInsets adjusted = adjustedContentInset();
    // Only an offset resting exactly at the old top edge moves. m_lastAdjustedInset starts at
    // zero, so the first layout in a window with a 47-point safe-area top moves an offset of 0 to
    // -47.
    if (adjusted.top != m_lastAdjustedInset.top && contentOffset().y == -m_lastAdjustedInset.top)
        setContentOffset({ contentOffset().x, -adjusted.top });
    m_lastAdjustedInset = adjusted;
}

bool ScrollView::scrollBy(Size delta)
{
    // The return value tells whether the offset moved. It is false when scrolling is disabled or
    // when the clamped target equals the current offset, for example at the bottom limit.
    if (!m_scrollEnabled)
        return false;
    const Point current = contentOffset();
    const Point target = clampedContentOffset({ current.x + delta.width, current.y + delta.height });
    if (target == current)
        return false;
    setContentOffset(target);
    return true;
}

void ScrollView::contentOffsetDidChange() { }

void ScrollView::handlePan(PanGestureRecognizer& recognizer)
{
    switch (recognizer.state()) {
    case GestureRecognizer::State::Began:
        m_dragging = true;
        // Began records the starting offset and then falls through, so the first translation is
        // applied right away.
        m_dragStartOffset = contentOffset();
        [[fallthrough]];
    case GestureRecognizer::State::Changed: {
        if (!m_dragging || !m_scrollEnabled)
            return;
        // The content follows the finger.
        const Point translation = recognizer.translationInView(this);
        // The translation is subtracted. A finger moving down by 50 from offset 100 gives an
        // offset of 50, which shows content further up; clamping stops the content at the limits.
        setContentOffset(clampedContentOffset({ m_dragStartOffset.x - translation.x, m_dragStartOffset.y - translation.y }));
        break;
    }
    default:
        // Any other state ends the drag, and a later Changed without a new Began is ignored by the
        // m_dragging check.
        m_dragging = false;
        break;
    }
}

KeyValueResult ScrollView::setValueForKey(std::string_view key, const std::any& value)
{
    if (key == "scrollEnabled")
        return setKeyValue(booleanKeyValue(value), [&](bool enabled) { setScrollEnabled(enabled); });
    if (key == "contentInset")
        return setKeyValue(insetsKeyValue(value), [&](EdgeInsets inset) { setContentInset(inset); });
    if (key == "contentInsetAdjustmentBehavior") {
        const auto behavior = enumKeyValue<ContentInsetAdjustmentBehavior>(value, {
            { "automatic", ContentInsetAdjustmentBehavior::Automatic },
            { "never", ContentInsetAdjustmentBehavior::Never },
        });
        return setKeyValue(behavior, [&](ContentInsetAdjustmentBehavior behavior) { setContentInsetAdjustmentBehavior(behavior); });
    }
    // Keys other than these three go on to View.
    return View::setValueForKey(key, value);
}

}

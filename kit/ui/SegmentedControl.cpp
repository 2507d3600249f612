/*
 * Builds a control from segments of equal width. Each segment gets a container view that takes no
 * touches, with an optional image view and title label inside it; the segments are kept in
 * m_segments in display order. The selected index is the shared state. Insertion shifts it,
 * updateSegmentViews fades the unselected segments, drawContent paints the selection plate and the
 * separators, and a tap that ends over another segment selects that segment and sends
 * ValueChanged. A storyboard "segments" array rebuilds every segment and then restores the earlier
 * selection.
 */
#include "kit/ui/SegmentedControl.h"

#include "kit/graphics/Painter.h"
#include "kit/ui/ImageView.h"
#include "kit/ui/KeyValue.h"
#include "kit/ui/Label.h"

#include <algorithm>

namespace kit {

namespace {

constexpr double cornerRadiusOfControl = 8;
// The selection plate sits this far inside its segment. Its corner radius shrinks by the same
// amount, so its curve follows the control's corner.
constexpr double selectionInset = 2;
constexpr double segmentContentInset = 6;

}

SegmentedControl::SegmentedControl()
    : SegmentedControl(Rect {})
{
}

SegmentedControl::SegmentedControl(Rect frame)
    : Control(frame)
{
}

void SegmentedControl::insertSegmentWithImage(std::shared_ptr<Image> image, int index)
{
    Segment segment;
    segment.image = std::move(image);
    insertSegment(std::move(segment), index);
}

void SegmentedControl::insertSegmentWithTitle(std::string title, int index)
{
    Segment segment;
    segment.title = std::move(title);
    insertSegment(std::move(segment), index);
}

void SegmentedControl::insertSegment(Segment segment, int index)
{
    // Each inserted segment gets a new container here; layoutSubviews later places the image view
    // and title label inside it.
    segment.view = View::make();
    // The control takes the touches; the segment only shows and names itself.
    segment.view->setUserInteractionEnabled(false);
    segment.view->setAccessibilityRole(AccessibilityRole::Button);
    if (segment.image) {
        segment.imageView = std::make_shared<ImageView>(segment.image);
        segment.imageView->setContentMode(ContentMode::ScaleAspectFit);
        segment.imageView->setUserInteractionEnabled(false);
        segment.view->addSubview(segment.imageView);
    }
    if (segment.title) {
        segment.titleLabel = std::make_shared<Label>(Rect {});
        segment.titleLabel->setText(segment.title);
        segment.titleLabel->setFont(Font::systemFont(13, Font::Weight::Medium));
        segment.titleLabel->setTextAlignment(TextAlignment::Center);
        segment.titleLabel->setUserInteractionEnabled(false);
        segment.view->addSubview(segment.titleLabel);
        // The title doubles as the accessibility label; setAccessibilityLabelForSegmentAtIndex can
        // replace it later.
        segment.view->setAccessibilityLabel(segment.title);
    }
    // Out-of-range indices are clamped: -5 inserts first, and with 3 segments an index of 10
    // appends at position 3.
    const auto position = static_cast<size_t>(std::clamp(index, 0, numberOfSegments()));
    // On screen, each view is placed by its index in m_segments through layoutSubviews, not by its
    // order among the subviews.
    addSubview(segment.view);
    m_segments.insert(m_segments.begin() + static_cast<std::ptrdiff_t>(position), std::move(segment));
    // A selection keeps pointing at the same segment.
    if (m_selectedSegmentIndex != noSegment && static_cast<int>(position) <= m_selectedSegmentIndex)
        ++m_selectedSegmentIndex;
    // For example, with segment 1 selected, an insert at position 0 or 1 makes the selection 2,
    // while an insert at position 2 leaves it at 1. The colours and fades are then refreshed for
    // the shifted indices.
    updateSegmentViews();
    setNeedsLayout();
    notifyChange(ViewChange::Content);
}

void SegmentedControl::removeAllSegments()
{
    // The views leave the control before the list is emptied. The selection is cleared without
    // sending ValueChanged.
    for (auto& segment : m_segments)
        segment.view->removeFromSuperview();
    m_segments.clear();
    m_selectedSegmentIndex = noSegment;
    notifyChange(ViewChange::Content);
}

std::shared_ptr<Image> SegmentedControl::imageForSegmentAtIndex(int index) const
{
    // Out-of-range indices return null instead of reading the vector; the sibling accessors use
    // the same guard.
    if (index < 0 || index >= numberOfSegments())
        return nullptr;
    return m_segments[static_cast<size_t>(index)].image;
}

std::optional<std::string> SegmentedControl::titleForSegmentAtIndex(int index) const
{
    if (index < 0 || index >= numberOfSegments())
        return std::nullopt;
    // A segment that has only an image returns nullopt.
    return m_segments[static_cast<size_t>(index)].title;
}

void SegmentedControl::setAccessibilityLabelForSegmentAtIndex(std::optional<std::string> label, int index)
{
    if (index < 0 || index >= numberOfSegments())
        return;
    // This replaces the title that was set as the label at insertion.
    m_segments[static_cast<size_t>(index)].view->setAccessibilityLabel(std::move(label));
}

std::shared_ptr<View> SegmentedControl::viewForSegmentAtIndex(int index) const
{
    if (index < 0 || index >= numberOfSegments())
        return nullptr;
    return m_segments[static_cast<size_t>(index)].view;
}

void SegmentedControl::setSelectedSegmentIndex(int index)
{
    // Any out-of-range index, including noSegment itself, becomes noSegment, so -1 clears the
    // selection.
    if (index < 0 || index >= numberOfSegments())
        index = noSegment;
    if (index == m_selectedSegmentIndex)
        return;
    m_selectedSegmentIndex = index;
    updateSegmentViews();
    // Only an appearance change is announced; no control event is sent, unlike after a tap.
    notifyChange(ViewChange::Appearance);
}

void SegmentedControl::updateSegmentViews()
{
    for (size_t i = 0; i < m_segments.size(); ++i) {
        auto& segment = m_segments[i];
        // noSegment matches no index, so every segment is faded when nothing is selected.
        const bool selected = static_cast<int>(i) == m_selectedSegmentIndex;
        if (segment.titleLabel)
            segment.titleLabel->setTextColor(selected ? Color::label() : Color::secondaryLabel());
        // Unselected logos are a little faded, so the selection reads without colour.
        segment.view->setAlpha(selected ? 1 : 0.55);
    }
}

Rect SegmentedControl::segmentRect(int index) const
{
    const Rect area = bounds();
    // An empty control gives a width of 0, which avoids dividing by zero. For example, 300 points
    // across 3 segments gives 100 each, and segment 2 starts at x + 200.
    const double width = m_segments.empty() ? 0 : area.width() / static_cast<double>(m_segments.size());
    return { area.x() + width * index, area.y(), width, area.height() };
}

int SegmentedControl::segmentIndexAtPoint(Point point) const
{
    if (m_segments.empty() || !bounds().contains(point))
        return noSegment;
    const Rect area = bounds();
    const double width = area.width() / static_cast<double>(m_segments.size());
    // Zero-width bounds have no segment under any point.
    if (width <= 0)
        return noSegment;
    // For example, with 300 points and 3 segments, x = 250 gives 250 / 100 = 2. The clamp keeps
    // points on the far edge within the last index.
    return std::clamp(static_cast<int>((point.x - area.x()) / width), 0, numberOfSegments() - 1);
}

void SegmentedControl::layoutSubviews()
{
    Control::layoutSubviews();
    for (size_t i = 0; i < m_segments.size(); ++i) {
        auto& segment = m_segments[i];
        const Rect rect = segmentRect(static_cast<int>(i));
        segment.view->setFrame(rect);
        // This rectangle is in the segment view's own coordinates, 6 points in from each side.
        const Rect content = Rect { 0, 0, rect.width(), rect.height() }.insetBy(segmentContentInset, segmentContentInset);
        if (segment.imageView && segment.titleLabel) {
            // A segment with both an image and a title puts the image in the top half and the
            // title in the bottom half.
            const double half = content.height() / 2;
            segment.imageView->setFrame({ content.x(), content.y(), content.width(), half });
            segment.titleLabel->setFrame({ content.x(), content.y() + half, content.width(), half });
        } else if (segment.imageView) {
            segment.imageView->setFrame(content);
        } else if (segment.titleLabel) {
            segment.titleLabel->setFrame(content);
        }
    }
}

void SegmentedControl::drawContent(Painter& painter) const
{
    const Rect area = bounds();
    painter.fillRoundedRect(area, cornerRadiusOfControl, Color::systemGray5());
    // The separator at index i is the left edge of segment i. Separators next to the selected
    // segment are skipped; for example, with 4 segments and segment 1 selected, only the separator
    // at 3 is drawn.
    for (int i = 1; i < numberOfSegments(); ++i) {
        if (i == m_selectedSegmentIndex || i - 1 == m_selectedSegmentIndex)
            continue;
        const double x = segmentRect(i).x();
        // Each separator is 1 point wide and stops 8 points short of the top and the bottom.
        painter.fillLine({ x, area.y() + 8 }, { x, area.maxY() - 8 }, 1, Color::separator());
    }
    if (m_selectedSegmentIndex != noSegment) {
        const Rect selected = segmentRect(m_selectedSegmentIndex).insetBy(selectionInset, selectionInset);
        // The shadow is drawn first so that the white plate covers all of it except the soft edge.
        painter.fillShadow(selected, cornerRadiusOfControl - selectionInset, Color::black().withAlphaComponent(0.12), 3);
        painter.fillRoundedRect(selected, cornerRadiusOfControl - selectionInset, Color::whiteColor());
    }
    // The press tint is drawn last, over the plate and the separators.
    if (isHighlighted() && isEnabled())
        painter.fillRoundedRect(area, cornerRadiusOfControl, Color::black().withAlphaComponent(0.04));
}

void SegmentedControl::touchesEnded(Point point)
{
    // The highlight is read before the base class handles the touch. Only a touch that was
    // highlighted as it ended can change the selection.
    const bool wasHighlighted = isHighlighted();
    Control::touchesEnded(point);
    if (!wasHighlighted || !isEnabled())
        return;
    // The point is converted with a null source view into the control's own coordinates, which
    // segmentIndexAtPoint expects.
    const int index = segmentIndexAtPoint(convertPointFromView(point, nullptr));
    // A tap on the already selected segment, or outside every segment, sends nothing.
    if (index == noSegment || index == m_selectedSegmentIndex)
        return;
    setSelectedSegmentIndex(index);
    // The index is stored first, so targets that run for ValueChanged read the new selection.
    sendActionsForControlEvents(ControlEvents::ValueChanged);
}

KeyValueResult SegmentedControl::setValueForKey(std::string_view key, const std::any& value)
{
    if (key == "selectedSegmentIndex")
        return setKeyValue(integerKeyValue(value), [&](int index) { setSelectedSegmentIndex(index); });
    if (key == "segments") {
        // Anything other than a StoryboardValue holding a JSON array is rejected before the
        // current segments are touched.
        const auto* storyboardValue = std::any_cast<StoryboardValue>(&value);
        if (!storyboardValue || !storyboardValue->json || !storyboardValue->json->is_array())
            return KeyValueResult::InvalidValue;
        // The selection is saved because removeAllSegments clears it. It is restored at the end,
        // and becomes none if it no longer fits.
        const int selected = m_selectedSegmentIndex;
        removeAllSegments();
        for (const auto& entry : *storyboardValue->json) {
            // An invalid entry ends the load at once. The segments built so far are kept, and none
            // is selected.
            if (!entry.is_object())
                return KeyValueResult::InvalidValue;
            Segment segment;
            if (const auto image = entry.find("image"); image != entry.end()) {
                auto read = imageKeyValue(StoryboardValue { &*image, storyboardValue->bundle });
                if (!read)
                    return KeyValueResult::InvalidValue;
                segment.image = std::move(*read);
            }
            segment.title = json::text(entry, "title");
            // Each entry must give an image or a title, or both.
            if (!segment.image && !segment.title)
                return KeyValueResult::InvalidValue;
            // The segment is appended, so this index belongs to the new segment, and back() below
            // refers to it as well.
            const int index = numberOfSegments();
            insertSegment(std::move(segment), index);
            if (auto label = json::text(entry, "accessibilityLabel"))
                setAccessibilityLabelForSegmentAtIndex(std::move(label), index);
            if (auto identifier = json::text(entry, "accessibilityIdentifier"))
                m_segments.back().view->setAccessibilityIdentifier(std::move(identifier));
        }
        setSelectedSegmentIndex(selected);
        return KeyValueResult::Set;
    }
    return Control::setValueForKey(key, value);
}

}

#pragma once

#include "kit/ui/Control.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kit {

class Image;
class ImageView;
class Label;

// A row of segments of equal width, one of them selected. A tap on another segment selects
// it and sends ValueChanged; setting the selection in code sends nothing. Each segment is a
// subview that takes no touches (so a tap lands on the control) and names itself to
// assistive technologies by its accessibility label or title.
class SegmentedControl : public Control {
public:
    static constexpr int noSegment = -1;

    SegmentedControl();
    explicit SegmentedControl(Rect frame);
    const char* typeName() const override { return "SegmentedControl"; }
    // "segments": an array of { "title", "image", "accessibilityLabel", "accessibilityIdentifier" };
    // "selectedSegmentIndex": an integer.
    KeyValueResult setValueForKey(std::string_view key, const std::any& value) override;
    AccessibilityRole accessibilityRole() const override { return AccessibilityRole::Group; }

    int numberOfSegments() const { return static_cast<int>(m_segments.size()); }
    // Inserts at `index`, clamped to the segments there are.
    void insertSegmentWithImage(std::shared_ptr<Image> image, int index);
    void insertSegmentWithTitle(std::string title, int index);
    void removeAllSegments();
    std::shared_ptr<Image> imageForSegmentAtIndex(int index) const;
    std::optional<std::string> titleForSegmentAtIndex(int index) const;
    void setAccessibilityLabelForSegmentAtIndex(std::optional<std::string> label, int index);
    // The segment's own view (for automation and accessibility), or null.
    std::shared_ptr<View> viewForSegmentAtIndex(int index) const;

    // noSegment when none is selected. Setting an index outside the segments selects none.
    int selectedSegmentIndex() const { return m_selectedSegmentIndex; }
    void setSelectedSegmentIndex(int index);
    // The segment under a point in the control's own coordinates, or noSegment.
    int segmentIndexAtPoint(Point point) const;

    void layoutSubviews() override;
    void drawContent(Painter& painter) const override;
    void touchesEnded(Point point) override;

private:
    struct Segment {
        std::optional<std::string> title;
        std::shared_ptr<Image> image;
        std::shared_ptr<View> view;
        std::shared_ptr<ImageView> imageView;
        std::shared_ptr<Label> titleLabel;
    };
    void insertSegment(Segment segment, int index);
    Rect segmentRect(int index) const;
    void updateSegmentViews();

    std::vector<Segment> m_segments;
    int m_selectedSegmentIndex { noSegment };
};

}

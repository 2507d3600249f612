#pragma once

#include "kit/ui/View.h"

#include <functional>
#include <memory>

namespace kit {

class PanGestureRecognizer;

// A view whose bounds origin is the scroll position (content offset) over a larger content.
// It scrolls when dragged (through its own pan recognizer) and by wheel input, always
// within the content range that the content size and the adjusted insets allow.
class ScrollView : public View {
public:
    enum class ContentInsetAdjustmentBehavior { Automatic, Never };

    ScrollView();
    explicit ScrollView(Rect frame);
    ~ScrollView() override;
    const char* typeName() const override { return "ScrollView"; }
    KeyValueResult setValueForKey(std::string_view key, const std::any& value) override;

    Size contentSize() const { return m_contentSize; }
    // Virtual so that a subclass can react to every store.
    virtual void setContentSize(Size size);
    Point contentOffset() const { return bounds().origin; }
    void setContentOffset(Point offset);
    void setContentOffset(Point offset, bool animated);
    EdgeInsets contentInset() const { return m_contentInset; }
    void setContentInset(EdgeInsets inset);
    // The content inset plus, for the automatic behaviour, the safe-area insets along the
    // axes that scroll (top and bottom always, left and right when the content is wider).
    EdgeInsets adjustedContentInset() const;
    ContentInsetAdjustmentBehavior contentInsetAdjustmentBehavior() const { return m_adjustmentBehavior; }
    void setContentInsetAdjustmentBehavior(ContentInsetAdjustmentBehavior behavior);

    bool isScrollEnabled() const { return m_scrollEnabled; }
    void setScrollEnabled(bool enabled);
    // True while a finger drags the content.
    bool isDragging() const { return m_dragging; }
    // The recognizer that drags the content; it joins the view once it is in a window.
    std::shared_ptr<PanGestureRecognizer> panGestureRecognizer();

    // The smallest and largest offsets the content can be scrolled to.
    Point minimumContentOffset() const;
    Point maximumContentOffset() const;

    // Called after every change of the content offset.
    std::function<void(ScrollView&)> onDidScroll;

    void setBounds(Rect bounds) override;
    void layoutSubviews() override;
    bool scrollBy(Size delta) override;
    void didMoveToWindow() override;

protected:
    // Called after the content offset changed (bounds origin), before onDidScroll.
    virtual void contentOffsetDidChange();
    // The drag; subclasses may take some drags for themselves (a table's swipe on a row).
    virtual void handlePan(PanGestureRecognizer& recognizer);
    Point clampedContentOffset(Point offset) const;

private:
    Size m_contentSize;
    EdgeInsets m_contentInset;
    ContentInsetAdjustmentBehavior m_adjustmentBehavior { ContentInsetAdjustmentBehavior::Automatic };
    // The adjusted inset at the last layout, to keep a resting offset at the top edge.
    EdgeInsets m_lastAdjustedInset;
    bool m_scrollEnabled { true };
    bool m_dragging { false };
    Point m_dragStartOffset;
    std::shared_ptr<PanGestureRecognizer> m_pan;
    bool m_panAttached { false };
};

}

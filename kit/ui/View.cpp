/*
 * Implements the base view. Geometry is stored as center, bounds and transform, and frame is
 * derived from them. Subviews are held by shared pointers going down and a raw superview pointer
 * going up. Layout runs on a dirty flag scheduled with the window, plus simple anchor rules, and
 * the file also handles coordinate conversion and hit testing. Setters report through
 * notifyChange, which reaches the window only when the view is in one. Inside animate, a capture
 * context sits on a static stack: animatable setters record a Track that starts from the shown
 * value and points to a shared AnimationGroup, while the model value jumps to the target at once,
 * and the presentation getters interpolate by the group's progress.
 */
#include "kit/ui/View.h"

#include "kit/foundation/Assertions.h"
#include "kit/foundation/RunLoop.h"
#include "kit/ui/AnimationGroup.h"
#include "kit/ui/GestureRecognizer.h"
#include "kit/ui/KeyValue.h"
#include "kit/ui/Layer.h"
#include "kit/ui/Window.h"

#include <algorithm>
#include <cmath>

namespace kit {

namespace {

// Settings of one animate or performWithoutAnimation call. It lives on that call's stack and is
// reachable through captureStack only while the call runs.
struct CaptureContext {
    double duration { 0 };
    double delay { 0 };
    unsigned options { 0 };
    std::shared_ptr<AnimationGroup> group;
    bool disabled { false };
};

// Nested animate blocks push in order, and the innermost entry (back) decides for any setter
// called.
std::vector<CaptureContext*>& captureStack()
{
    static std::vector<CaptureContext*> stack;
    return stack;
}

CaptureContext* activeCapture()
{
    auto& stack = captureStack();
    // A disabled innermost context hides any outer one, so performWithoutAnimation inside animate
    // turns capture off for its own block.
    if (stack.empty() || stack.back()->disabled)
        return nullptr;
    return stack.back();
}

// Linear: p 0 gives from and p 1 gives to. For example, from 0 to 10 at p 0.3 gives 3.
double interpolate(double from, double to, double p) { return from + (to - from) * p; }
Point interpolate(Point from, Point to, double p) { return { interpolate(from.x, to.x, p), interpolate(from.y, to.y, p) }; }
Rect interpolate(const Rect& from, const Rect& to, double p)
{
    return { interpolate(from.origin, to.origin, p), Size { interpolate(from.size.width, to.size.width, p), interpolate(from.size.height, to.size.height, p) } };
}
// The six matrix entries are interpolated one by one, not split into rotation and scale.
AffineTransform interpolate(const AffineTransform& from, const AffineTransform& to, double p)
{
    return { interpolate(from.a, to.a, p), interpolate(from.b, to.b, p), interpolate(from.c, to.c, p),
        interpolate(from.d, to.d, p), interpolate(from.tx, to.tx, p), interpolate(from.ty, to.ty, p) };
}

// Reads an anchor from a rect in that rect's own coordinates. SafeAreaTop reads like Top here, and
// applyLayoutRules adds the inset separately.
double anchorValue(const Rect& frame, View::Anchor anchor)
{
    switch (anchor) {
    case View::Anchor::Leading:
        return frame.minX();
    case View::Anchor::Trailing:
        return frame.maxX();
    case View::Anchor::Top:
    case View::Anchor::SafeAreaTop:
        return frame.minY();
    case View::Anchor::Bottom:
        return frame.maxY();
    case View::Anchor::Width:
        return frame.width();
    case View::Anchor::Height:
        return frame.height();
    }
    // Reached only for a value outside the listed enumerators.
    return 0;
}

}

View::View(Rect frame)
{
    // The frame is split into bounds at origin zero with the frame's size, and a center at the
    // frame's midpoint. The transform is still identity, so frame() gives back the same rect.
    m_bounds = Rect(0, 0, frame.width(), frame.height());
    m_center = { frame.midX(), frame.midY() };
}

View::~View()
{
    // Animations end first so their groups learn the tracks are gone. Children get their back
    // pointers cleared, since they may be kept alive by other shared owners.
    interruptAnimations();
    for (auto& subview : m_subviews)
        subview->setSuperview(nullptr);
    for (auto& layer : m_sublayers)
        layer->setOwner(nullptr);
}

void View::insertSublayer(const std::shared_ptr<Layer>& layer, size_t index)
{
    ASSERT(kit::isMainThread());
    if (!layer)
        return;
    // This extra reference keeps the layer alive while its previous owner, which may hold the only
    // other reference, drops it.
    auto keep = layer;
    if (auto* previous = layer->owner())
        previous->removeSublayer(*layer);
    // An index past the end appends.
    index = std::min(index, m_sublayers.size());
    m_sublayers.insert(m_sublayers.begin() + static_cast<std::ptrdiff_t>(index), keep);
    keep->setOwner(this);
    setNeedsDisplay();
}

void View::removeSublayer(const Layer& layer)
{
    ASSERT(kit::isMainThread());
    // Layers are matched by identity, not by value.
    const auto found = std::find_if(m_sublayers.begin(), m_sublayers.end(), [&](const auto& entry) { return entry.get() == &layer; });
    if (found == m_sublayers.end())
        return;
    (*found)->setOwner(nullptr);
    m_sublayers.erase(found);
    setNeedsDisplay();
}

// MARK: Geometry

Rect View::frame() const
{
    // Identity transform: the frame is the bounds size centred on center. For example, center
    // (50,20) with bounds 100x40 gives frame (0,0,100,40).
    if (m_transform.isIdentity())
        return { m_center.x - m_bounds.width() / 2, m_center.y - m_bounds.height() / 2, m_bounds.width(), m_bounds.height() };
    // Otherwise the frame is the bounding box of the transformed bounds corners around center. A
    // 90° rotation of 100x40 gives a 40x100 box with the same center.
    const double w = m_bounds.width() / 2, h = m_bounds.height() / 2;
    const Point corners[] = { { -w, -h }, { w, -h }, { -w, h }, { w, h } };
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (auto corner : corners) {
        const auto p = m_transform.apply(corner);
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    return { m_center.x + minX, m_center.y + minY, maxX - minX, maxY - minY };
}

void View::setFrame(Rect frame)
{
    // Only the frame's size goes into bounds. The bounds origin (the content offset) is kept, and
    // center comes from the frame's midpoint.
    const Size oldSize = m_bounds.size;
    const Point newCenter { frame.midX(), frame.midY() };
    const Rect newBounds { m_bounds.origin, frame.size };
    // Tracks start from the presentation value, so an animation that is already running continues
    // from where it is shown. The model values are set right after.
    if (activeCapture()) {
        animateProperty(m_centerTrack, presentationCenter(), newCenter);
        animateProperty(m_boundsTrack, presentationBounds(), newBounds);
    }
    m_center = newCenter;
    m_bounds = newBounds;
    // Only a real size change triggers autoresizing and layout. A pure move does not.
    if (!(oldSize == frame.size))
        boundsSizeDidChange(oldSize);
    notifyChange(ViewChange::Geometry);
}

void View::setBounds(Rect bounds)
{
    const Size oldSize = m_bounds.size;
    if (activeCapture())
        animateProperty(m_boundsTrack, presentationBounds(), bounds);
    m_bounds = bounds;
    if (!(oldSize == bounds.size))
        boundsSizeDidChange(oldSize);
    notifyChange(ViewChange::Geometry);
}

void View::setCenter(Point center)
{
    if (activeCapture())
        animateProperty(m_centerTrack, presentationCenter(), center);
    m_center = center;
    notifyChange(ViewChange::Geometry);
}

void View::setTransform(AffineTransform transform)
{
    if (activeCapture())
        animateProperty(m_transformTrack, presentationTransform(), transform);
    m_transform = transform;
    notifyChange(ViewChange::Geometry);
}

void View::boundsSizeDidChange(Size oldSize)
{
    resizeSubviews(oldSize);
    setNeedsLayout();
}

void View::resizeSubviews(Size oldSize)
{
    // With autoresizing off, subviews keep their frames when this view is resized.
    if (!m_autoresizesSubviews)
        return;
    const Size newSize = m_bounds.size;
    for (auto& subview : m_subviews) {
        const unsigned mask = subview->m_autoresizingMask;
        if (mask == AutoresizingMask::None)
            continue;
        // The subview's frame, in this view's coordinates at the old size.
        Rect frame = subview->frame();
        // Share the change among the flexible parts in proportion to their sizes, or evenly
        // when they are all empty.
        auto distribute = [](double delta, double lead, double size, double trail, bool flexLead, bool flexSize, bool flexTrail, double& newLead, double& newSize) {
            newLead = lead;
            newSize = size;
            const double total = (flexLead ? lead : 0) + (flexSize ? size : 0) + (flexTrail ? trail : 0);
            const int count = (flexLead ? 1 : 0) + (flexSize ? 1 : 0) + (flexTrail ? 1 : 0);
            if (count == 0)
                return;
            auto share = [&](bool flexible, double part) {
                if (!flexible)
                    return 0.0;
                // If every flexible part is zero, each one gets an even delta/count.
                return total > 0 ? delta * part / total : delta / count;
            };
            newLead = lead + share(flexLead, lead);
            // Only the size is clamped at 0, so shrinking can push the lead negative but not the
            // size.
            newSize = std::max(0.0, size + share(flexSize, size));
        };
        double x = 0, w = 0, y = 0, h = 0;
        distribute(newSize.width - oldSize.width, frame.minX(), frame.width(), oldSize.width - frame.maxX(),
            mask & AutoresizingMask::FlexibleLeftMargin, mask & AutoresizingMask::FlexibleWidth, mask & AutoresizingMask::FlexibleRightMargin, x, w);
        distribute(newSize.height - oldSize.height, frame.minY(), frame.height(), oldSize.height - frame.maxY(),
            mask & AutoresizingMask::FlexibleTopMargin, mask & AutoresizingMask::FlexibleHeight, mask & AutoresizingMask::FlexibleBottomMargin, y, h);
        // A transformed subview keeps its bounds size and only moves its center. setFrame would
        // overwrite its bounds size with the size of the bounding box.
        if (subview->m_transform.isIdentity())
            subview->setFrame({ x, y, w, h });
        else
            subview->setCenter({ x + w / 2, y + h / 2 });
    }
}

// MARK: Appearance

void View::setAlpha(double alpha)
{
    if (activeCapture())
        animateProperty(m_alphaTrack, presentationAlpha(), alpha);
    m_alpha = alpha;
    notifyChange(ViewChange::Appearance);
}

void View::setHidden(bool hidden)
{
    // Unlike most setters here, setHidden skips the notification when nothing changes.
    if (m_hidden == hidden)
        return;
    m_hidden = hidden;
    notifyChange(ViewChange::Appearance);
}

void View::setBackgroundColor(std::optional<Color> color)
{
    m_backgroundColor = color;
    notifyChange(ViewChange::Appearance);
}

Color View::tintColor() const
{
    // The tint comes from the nearest view up the chain with an explicit tint, falling back to
    // systemBlue.
    for (const View* view = this; view; view = view->m_superviewPointer) {
        if (view->m_tintColor)
            return *view->m_tintColor;
    }
    return Color::systemBlue();
}

void View::setTintColor(std::optional<Color> color)
{
    m_tintColor = color;
    notifyChange(ViewChange::Appearance);
}

void View::setClipsToBounds(bool clips)
{
    m_clipsToBounds = clips;
    notifyChange(ViewChange::Appearance);
}

void View::setKeepsInFront(bool keeps)
{
    if (m_keepsInFront == keeps)
        return;
    m_keepsInFront = keeps;
    // Where it is drawn changes: a mirror places it anew.
    if (auto superview = this->superview())
        superview->notifyChange(ViewChange::Subviews);
    notifyChange(ViewChange::Geometry);
}

void View::setCornerRadius(double radius)
{
    m_cornerRadius = radius;
    notifyChange(ViewChange::Appearance);
}

void View::setBorder(double width, std::optional<Color> color)
{
    m_borderWidth = width;
    m_borderColor = color;
    notifyChange(ViewChange::Appearance);
}

void View::setShadowColor(std::optional<Color> color)
{
    m_shadowColor = color;
    notifyChange(ViewChange::Appearance);
}

void View::setShadowOpacity(float opacity)
{
    m_shadowOpacity = opacity;
    notifyChange(ViewChange::Appearance);
}

void View::setShadowRadius(double radius)
{
    m_shadowRadius = radius;
    notifyChange(ViewChange::Appearance);
}

void View::setShadowOffset(Size offset)
{
    m_shadowOffset = offset;
    notifyChange(ViewChange::Appearance);
}

// MARK: Layout

void View::setNeedsLayout()
{
    ASSERT(kit::isMainThread());
    // The flag prevents repeat scheduling. Without a window the flag stays set, and insertSubview
    // resets and reschedules it.
    if (m_needsLayout)
        return;
    m_needsLayout = true;
    if (auto* window = this->window())
        window->scheduleLayout();
}

void View::layoutIfNeeded()
{
    ASSERT(kit::isMainThread());
    if (m_needsLayout) {
        // The flag is cleared before layoutSubviews, so a setNeedsLayout during layout sets it
        // again and reschedules instead of being lost.
        m_needsLayout = false;
        if (m_willLayout)
            m_willLayout();
        layoutSubviews();
        if (m_didLayout)
            m_didLayout();
    }
    // Copy: layout may change the subview list.
    auto subviews = m_subviews;
    // Recursion visits every subview even when this view itself was clean.
    for (auto& subview : subviews)
        subview->layoutIfNeeded();
}

void View::setLayoutCallbacks(std::function<void()> willLayout, std::function<void()> didLayout)
{
    m_willLayout = std::move(willLayout);
    m_didLayout = std::move(didLayout);
}

void View::layoutSubviews()
{
    // Default layout: each subview applies its own anchor rules. An override that does not call
    // this drops those rules.
    for (auto& subview : m_subviews)
        subview->applyLayoutRules();
}

Size View::sizeThatFits(Size) const
{
    // By default the best fit is the current size.
    return m_bounds.size;
}

void View::sizeToFit()
{
    const Size size = sizeThatFits(m_bounds.size);
    const Rect current = frame();
    // The origin is kept and only the size changes. With a transform the rect is taken as
    // untransformed.
    setFrame({ current.origin, size });
}

Size View::intrinsicContentSize() const
{
    return { noIntrinsicMetric, noIntrinsicMetric };
}

void View::invalidateIntrinsicContentSize()
{
    // Only a superview is told. A view without one ignores the call.
    if (auto superview = this->superview())
        superview->subviewIntrinsicContentSizeDidChange(*this);
}

void View::subviewIntrinsicContentSizeDidChange(View&)
{
    setNeedsLayout();
}

void View::setLayoutMargins(EdgeInsets margins)
{
    m_layoutMargins = margins;
    setNeedsLayout();
}

EdgeInsets View::safeAreaInsets() const
{
    auto* window = this->window();
    // Outside a window the insets are all zero.
    if (!window)
        return {};
    const EdgeInsets windowInsets = window->windowSafeAreaInsets();
    if (window == this)
        return windowInsets;
    // The overlap with the window's insets in window coordinates. For example, a window top inset
    // of 47 and a view at window y 20 gives top 27; a view below the inset gets 0.
    const Rect inWindow = convertRectToView(m_bounds, window);
    const Size windowSize = window->bounds().size;
    return {
        std::max(0.0, windowInsets.top - inWindow.minY()),
        std::max(0.0, windowInsets.left - inWindow.minX()),
        std::max(0.0, inWindow.maxY() - (windowSize.height - windowInsets.bottom)),
        std::max(0.0, inWindow.maxX() - (windowSize.width - windowInsets.right)),
    };
}

void View::addLayoutRule(Anchor anchor, std::weak_ptr<View> other, Anchor otherAnchor, double constant)
{
    // Rules are appended, never replaced. Where two rules set the same anchor, the later one wins
    // in applyLayoutRules.
    m_layoutRules.push_back({ anchor, std::move(other), true, otherAnchor, constant });
    if (auto superview = this->superview())
        superview->setNeedsLayout();
}

void View::addLayoutRule(Anchor anchor, double constant)
{
    // A constant-only rule: its value is the constant itself, in superview coordinates.
    m_layoutRules.push_back({ anchor, {}, false, anchor, constant });
    if (auto superview = this->superview())
        superview->setNeedsLayout();
}

void View::removeAllLayoutRules()
{
    // No layout is requested, so the frame stays as it is until rules are added or layout runs for
    // some other reason.
    m_layoutRules.clear();
}

void View::applyLayoutRules()
{
    if (m_layoutRules.empty())
        return;
    auto superview = this->superview();
    Rect frame = this->frame();
    double left = frame.minX(), right = frame.maxX(), top = frame.minY(), bottom = frame.maxY();
    bool hasLeft = false, hasRight = false, hasTop = false, hasBottom = false;
    std::optional<double> width, height;
    for (const auto& rule : m_layoutRules) {
        double value = rule.constant;
        if (rule.hasOther) {
            auto other = rule.other.lock();
            // A rule whose other view no longer exists is skipped.
            if (!other)
                continue;
            // Express the other view's frame in our superview's coordinates.
            Rect otherFrame = other->bounds();
            // Without a superview, the other view's bounds are used unconverted.
            if (superview)
                otherFrame = other->convertRectToView(other->bounds(), superview.get());
            value += anchorValue(otherFrame, rule.otherAnchor);
            // SafeAreaTop on the other side adds its top inset. The other view at y 0 with inset
            // 47 gives 47 plus the constant.
            if (rule.otherAnchor == Anchor::SafeAreaTop)
                value += other->safeAreaInsets().top;
        }
        switch (rule.anchor) {
        case Anchor::Leading:
            left = value;
            hasLeft = true;
            break;
        case Anchor::Trailing:
            right = value;
            hasRight = true;
            break;
        case Anchor::Top:
        case Anchor::SafeAreaTop:
            top = value;
            hasTop = true;
            break;
        case Anchor::Bottom:
            bottom = value;
            hasBottom = true;
            break;
        case Anchor::Width:
            width = value;
            break;
        case Anchor::Height:
            height = value;
            break;
        }
    }
    // Size comes from an explicit Width or Height, else both edges, else the current frame.
    // Example: Leading 16 and Trailing 300 gives x 16 and w 284, while Trailing 300 with Width 100
    // gives x 200.
    double w = width.value_or(hasLeft && hasRight ? right - left : frame.width());
    double h = height.value_or(hasTop && hasBottom ? bottom - top : frame.height());
    double x = hasLeft ? left : (hasRight ? right - w : frame.minX());
    double y = hasTop ? top : (hasBottom ? bottom - h : frame.minY());
    // Negative sizes become 0.
    const Rect updated { x, y, std::max(0.0, w), std::max(0.0, h) };
    // setFrame is called only on a real change, avoiding needless notifications and size
    // callbacks.
    if (!(updated == frame))
        setFrame(updated);
}

// MARK: Hierarchy

Window* View::window() const
{
    // Walks to the root and returns what the root's window() gives. A root that is a plain View
    // gives null.
    const View* view = this;
    while (view->m_superviewPointer)
        view = view->m_superviewPointer;
    if (view == this)
        return nullptr;
    return view->window();
}

void View::setSuperview(View* superview)
{
    // A superview owns its subviews and clears this pointer before it goes away.
    m_superviewPointer = superview;
}

std::shared_ptr<View> View::superview() const
{
    // Gives null for a view without a superview.
    if (!m_superviewPointer)
        return nullptr;
    // Empty only while the superview is still being constructed.
    return std::static_pointer_cast<View>(m_superviewPointer->weak_from_this().lock());
}

void View::propagateWindowChange(Window* oldWindow, Window* newWindow)
{
    // Nothing is called when the window does not change, so reordering or moving within one window
    // skips these callbacks.
    if (oldWindow == newWindow)
        return;
    willMoveToWindow(newWindow);
    // A copy, because willMoveToWindow may change the subview list.
    auto subviews = m_subviews;
    for (auto& subview : subviews)
        subview->propagateWindowChange(oldWindow, newWindow);
}

void View::addSubview(const std::shared_ptr<View>& view)
{
    insertSubview(view, m_subviews.size());
}

void View::insertSubview(const std::shared_ptr<View>& view, size_t index)
{
    ASSERT(kit::isMainThread());
    if (!view || view.get() == this)
        return;
    auto keep = view;
    // The old window is read before any change so it can be compared with the new one.
    Window* oldWindow = view->window();
    // Re-inserting into the same parent only reorders it, with no window or layout callbacks.
    // Example: moving A of [A,B,C] to index 3 erases it to give [B,C], lowers the index to 2, and
    // results in [B,C,A].
    if (view->m_superviewPointer == this) {
        auto it = std::find(m_subviews.begin(), m_subviews.end(), view);
        const size_t oldIndex = static_cast<size_t>(it - m_subviews.begin());
        m_subviews.erase(it);
        if (index > oldIndex)
            --index;
        m_subviews.insert(m_subviews.begin() + static_cast<long>(std::min(index, m_subviews.size())), view);
        notifyChange(ViewChange::Subviews);
        return;
    }
    if (auto* old = view->m_superviewPointer) {
        // The old parent drops the view without window callbacks. propagateWindowChange below
        // compares the old and new windows.
        old->willRemoveSubview(*view);
        auto& siblings = old->m_subviews;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), view), siblings.end());
        old->notifyChange(ViewChange::Subviews);
    }
    Window* newWindow = window();
    m_subviews.insert(m_subviews.begin() + static_cast<long>(std::min(index, m_subviews.size())), view);
    view->setSuperview(this);
    view->propagateWindowChange(oldWindow, newWindow);
    didAddSubview(*view);
    // The flag is cleared so setNeedsLayout schedules on the new window even if the view was
    // already dirty.
    view->m_needsLayout = false;
    view->setNeedsLayout();
    // Rules are applied now, so the view starts at its ruled position before the next layout pass.
    view->applyLayoutRules();
    if (oldWindow != newWindow) {
        view->didMoveToWindowInSubtree();
    }
    notifyChange(ViewChange::Subviews);
}

void View::bringSubviewToFront(const std::shared_ptr<View>& view)
{
    if (view && view->m_superviewPointer == this)
        insertSubview(view, m_subviews.size());
}

void View::sendSubviewToBack(const std::shared_ptr<View>& view)
{
    if (view && view->m_superviewPointer == this)
        insertSubview(view, 0);
}

void View::removeFromSuperview()
{
    ASSERT(kit::isMainThread());
    auto* superview = m_superviewPointer;
    if (!superview)
        return;
    // Keeps the view alive: the siblings vector may hold the last strong reference.
    auto keep = std::static_pointer_cast<View>(shared_from_this());
    Window* oldWindow = window();
    superview->willRemoveSubview(*this);
    auto& siblings = superview->m_subviews;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), keep), siblings.end());
    setSuperview(nullptr);
    // Only for a view that was in a window: gestures reset, willMoveToWindow(nullptr) runs through
    // the subtree, then didMoveToWindow does.
    if (oldWindow) {
        for (auto& recognizer : m_gestureRecognizers)
            recognizer->reset();
        propagateWindowChange(oldWindow, nullptr);
        didMoveToWindowInSubtree();
    }
    superview->notifyChange(ViewChange::Subviews);
    // The window hears last, once the tree is already consistent.
    if (oldWindow)
        oldWindow->viewWasRemoved(*this);
}

bool View::isDescendantOf(const View& view) const
{
    for (const View* current = this; current; current = current->m_superviewPointer) {
        if (current == &view)
            return true;
    }
    return false;
}

std::shared_ptr<View> View::viewWithTag(int tag)
{
    // Depth-first, this view before its subviews, in order, and the first match wins.
    if (m_tag == tag)
        return std::static_pointer_cast<View>(shared_from_this());
    for (auto& subview : m_subviews) {
        if (auto found = subview->viewWithTag(tag))
            return found;
    }
    return nullptr;
}

void View::didMoveToWindowInSubtree()
{
    didMoveToWindow();
    auto subviews = m_subviews;
    for (auto& subview : subviews)
        subview->didMoveToWindowInSubtree();
}

void View::willMoveToWindow(Window*) { }
void View::didMoveToWindow() { }
void View::didAddSubview(View&) { }
void View::willRemoveSubview(View&) { }

// MARK: Coordinates

Point View::convertPointToSuperview(Point point) const
{
    // Coordinates are taken relative to the bounds center, so the transform acts about center.
    // With bounds (0,0,100,40), center (200,100) and identity, the point (0,0) becomes (-50,-20)
    // and then (150,80).
    const Point relative { point.x - m_bounds.origin.x - m_bounds.width() / 2, point.y - m_bounds.origin.y - m_bounds.height() / 2 };
    const Point transformed = m_transform.apply(relative);
    return { m_center.x + transformed.x, m_center.y + transformed.y };
}

Point View::convertPointFromSuperview(Point point) const
{
    // The exact reverse of convertPointToSuperview: it removes center, undoes the transform, then
    // adds back the bounds origin and half-size.
    const Point relative = m_transform.inverted().apply({ point.x - m_center.x, point.y - m_center.y });
    return { relative.x + m_bounds.origin.x + m_bounds.width() / 2, relative.y + m_bounds.origin.y + m_bounds.height() / 2 };
}

Point View::convertPointToView(Point point, const View* view) const
{
    // Up to the root, then down to the target.
    Point p = point;
    // The loop stops at the root without converting through it, so the root's space is the common
    // one. If the target is met on the way up, the point is returned there.
    for (const View* current = this; current->m_superviewPointer; current = current->m_superviewPointer) {
        if (current == view)
            return p;
        p = current->convertPointToSuperview(p);
    }
    // A null target means the root's coordinates.
    if (!view)
        return p;
    std::vector<const View*> chain;
    // The chain runs from the target up to just below the root, then is applied root first.
    for (const View* current = view; current->m_superviewPointer; current = current->m_superviewPointer)
        chain.push_back(current);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        p = (*it)->convertPointFromSuperview(p);
    return p;
}

Point View::convertPointFromView(Point point, const View* view) const
{
    // A non-null view is handled by converting from it into this view.
    if (view)
        return view->convertPointToView(point, this);
    // From the root's coordinates down to this view.
    std::vector<const View*> chain;
    for (const View* current = this; current->m_superviewPointer; current = current->m_superviewPointer)
        chain.push_back(current);
    Point p = point;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        p = (*it)->convertPointFromSuperview(p);
    return p;
}

Rect View::convertRectToView(Rect rect, const View* view) const
{
    // All four corners are used, so a rotation gives the full bounding box.
    const Point corners[] = { rect.origin, { rect.maxX(), rect.minY() }, { rect.minX(), rect.maxY() }, { rect.maxX(), rect.maxY() } };
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (auto corner : corners) {
        const auto p = convertPointToView(corner, view);
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    return { minX, minY, maxX - minX, maxY - minY };
}

// MARK: Touches

void View::setUserInteractionEnabled(bool enabled)
{
    m_userInteractionEnabled = enabled;
    notifyChange(ViewChange::Accessibility);
}

std::shared_ptr<View> View::hitTest(Point point)
{
    // Hidden, non-interactive, alpha below 0.01, or blocked by an animation: the whole subtree
    // gets no hits.
    if (m_hidden || !m_userInteractionEnabled || m_alpha < 0.01 || isBlockedByAnimation())
        return nullptr;
    if (!pointInside(point))
        return nullptr;
    // The front-most subview (the last one) is tried first, with the point converted into each
    // subview's space.
    for (auto it = m_subviews.rbegin(); it != m_subviews.rend(); ++it) {
        auto subview = *it;
        if (auto hit = subview->hitTest(subview->convertPointFromSuperview(point)))
            return hit;
    }
    // When no subview claims the point, this view is the hit.
    return std::static_pointer_cast<View>(shared_from_this());
}

bool View::pointInside(Point point) const
{
    return m_bounds.contains(point);
}

void View::addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer)
{
    if (!recognizer)
        return;
    // A recognizer can belong to only one view, so it is first taken from its previous view.
    if (auto previous = recognizer->view())
        previous->removeGestureRecognizer(recognizer);
    m_gestureRecognizers.push_back(recognizer);
    recognizer->attach(std::static_pointer_cast<View>(shared_from_this()));
}

void View::removeGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer)
{
    auto it = std::find(m_gestureRecognizers.begin(), m_gestureRecognizers.end(), recognizer);
    if (it == m_gestureRecognizers.end())
        return;
    (*it)->attach(nullptr);
    m_gestureRecognizers.erase(it);
}

// The default passes touches to the superview, so they bubble up until some view overrides this.
void View::touchesBegan(Point point)
{
    if (auto superview = this->superview())
        superview->touchesBegan(point);
}

void View::touchesMoved(Point point)
{
    if (auto superview = this->superview())
        superview->touchesMoved(point);
}

void View::touchesEnded(Point point)
{
    if (auto superview = this->superview())
        superview->touchesEnded(point);
}

void View::touchesCancelled()
{
    if (auto superview = this->superview())
        superview->touchesCancelled();
}

bool View::scrollBy(Size)
{
    // The base view cannot scroll, and false tells the caller nothing moved.
    return false;
}

bool View::scrollBy(Size delta, Point)
{
    // The point is ignored by default.
    return scrollBy(delta);
}

// MARK: Accessibility, associated values, drawing

void View::setAccessibilityLabel(std::optional<std::string> label)
{
    m_accessibilityLabel = std::move(label);
    notifyChange(ViewChange::Accessibility);
}

void View::setAccessibilityRole(AccessibilityRole role)
{
    m_accessibilityRole = role;
    notifyChange(ViewChange::Accessibility);
}

void View::setAssociatedValue(const void* key, std::any value)
{
    // An empty any removes the key. Keys are compared by address.
    if (!value.has_value()) {
        m_associatedValues.erase(key);
        return;
    }
    m_associatedValues[key] = std::move(value);
}

const std::any* View::associatedValue(const void* key) const
{
    const auto it = m_associatedValues.find(key);
    return it == m_associatedValues.end() ? nullptr : &it->second;
}

void View::drawContent(Painter&) const { }

void View::setNeedsDisplay()
{
    ASSERT(kit::isMainThread());
    notifyChange(ViewChange::Content);
}

void View::notifyChange(ViewChange change)
{
    // Outside a window, changes are dropped rather than queued.
    if (auto* window = this->window())
        window->viewDidChange(*this, change);
}

// MARK: Animation

void View::animate(double duration, double delay, unsigned options, const std::function<void()>& animations, std::function<void(bool)> completion)
{
    CaptureContext context;
    context.duration = duration;
    context.delay = delay;
    context.options = options;
    // The start counts the delay from now. A negative delay is treated as zero.
    const double start = RunLoop::main().now() + std::max(0.0, delay);
    context.group = std::make_shared<AnimationGroup>(start, duration, options, std::move(completion));
    // Zero duration with no delay gives a disabled context, so setters apply at once without
    // tracks. The group is still committed.
    if (duration <= 0 && delay <= 0)
        context.disabled = true;
    // A pointer to the local context, popped before return so the stack does not outlive it.
    captureStack().push_back(&context);
    if (animations)
        animations();
    captureStack().pop_back();
    context.group->commit();
}

void View::animate(double duration, const std::function<void()>& animations, std::function<void(bool)> completion)
{
    animate(duration, 0, AnimationOptions::CurveEaseInOut, animations, std::move(completion));
}

void View::performWithoutAnimation(const std::function<void()>& changes)
{
    CaptureContext context;
    context.disabled = true;
    captureStack().push_back(&context);
    changes();
    captureStack().pop_back();
}

template<typename T>
void View::animateProperty(std::optional<Track<T>>& track, const T& presentation, const T& target)
{
    auto* capture = activeCapture();
    if (!capture)
        return;
    // No track is made for an unchanged value with nothing running. An existing track is replaced
    // even when the values are equal.
    if (presentation == target && !track)
        return;
    // The previous group is told this track was taken over.
    if (track && track->group)
        track->group->trackInterrupted();
    // The track keeps only the start value. The target is the model value that the caller sets
    // right after.
    track = Track<T> { presentation, capture->group };
    capture->group->addTrack(std::static_pointer_cast<View>(shared_from_this()));
}

template<typename T>
T View::presentationValue(const std::optional<Track<T>>& track, const T& model) const
{
    // With no track, no group, or a finished group, the model value is shown.
    if (!track || !track->group || track->group->isFinished())
        return model;
    const double p = track->group->progress(RunLoop::main().now());
    // Interpolates toward the current model value, so a later model change redirects a running
    // animation.
    return interpolate(track->from, model, p);
}

double View::presentationAlpha() const { return presentationValue(m_alphaTrack, m_alpha); }
AffineTransform View::presentationTransform() const { return presentationValue(m_transformTrack, m_transform); }
Point View::presentationCenter() const { return presentationValue(m_centerTrack, m_center); }
Rect View::presentationBounds() const { return presentationValue(m_boundsTrack, m_bounds); }

bool View::hasRunningAnimations() const
{
    auto running = [](const auto& track) { return track && track->group && !track->group->isFinished(); };
    return running(m_alphaTrack) || running(m_transformTrack) || running(m_centerTrack) || running(m_boundsTrack);
}

bool View::isBlockedByAnimation() const
{
    // Only groups that do not allow user interaction make hitTest skip this view.
    auto blocks = [](const auto& track) { return track && track->group && !track->group->isFinished() && !track->group->allowsUserInteraction(); };
    return blocks(m_alphaTrack) || blocks(m_transformTrack) || blocks(m_centerTrack) || blocks(m_boundsTrack);
}

void View::interruptAnimations()
{
    auto interrupt = [](auto& track) {
        // The group is taken before the reset so it can be told after the track is cleared.
        auto group = track ? track->group : nullptr;
        track.reset();
        if (group)
            group->trackInterrupted();
    };
    interrupt(m_alphaTrack);
    interrupt(m_transformTrack);
    interrupt(m_centerTrack);
    interrupt(m_boundsTrack);
}

void View::removeAllAnimations()
{
    interruptAnimations();
    // Unlike interruptAnimations, this also asks for a redraw.
    notifyChange(ViewChange::Appearance);
}

KeyValueResult View::setValueForKey(std::string_view key, const std::any& value)
{
    // Each key is converted and checked, then passed to its setter. Unknown keys fall through to
    // Object::setValueForKey.
    if (key == "backgroundColor")
        return setKeyValue(optionalColorKeyValue(value), [&](auto color) { setBackgroundColor(color); });
    if (key == "tintColor")
        return setKeyValue(optionalColorKeyValue(value), [&](auto color) { setTintColor(color); });
    if (key == "alpha")
        return setKeyValue(numberKeyValue(value), [&](double alpha) { setAlpha(alpha); });
    if (key == "hidden")
        return setKeyValue(booleanKeyValue(value), [&](bool hidden) { setHidden(hidden); });
    if (key == "tag")
        return setKeyValue(integerKeyValue(value), [&](int tag) { setTag(tag); });
    if (key == "cornerRadius")
        return setKeyValue(numberKeyValue(value), [&](double radius) { setCornerRadius(radius); });
    if (key == "clipsToBounds")
        return setKeyValue(booleanKeyValue(value), [&](bool clips) { setClipsToBounds(clips); });
    if (key == "userInteractionEnabled")
        return setKeyValue(booleanKeyValue(value), [&](bool enabled) { setUserInteractionEnabled(enabled); });
    if (key == "accessibilityIdentifier")
        return setKeyValue(stringKeyValue(value), [&](std::string identifier) { setAccessibilityIdentifier(std::move(identifier)); });
    if (key == "accessibilityLabel")
        return setKeyValue(stringKeyValue(value), [&](std::string label) { setAccessibilityLabel(std::move(label)); });
    if (key == "layoutMargins")
        return setKeyValue(insetsKeyValue(value), [&](EdgeInsets margins) { setLayoutMargins(margins); });
    return Object::setValueForKey(key, value);
}

}

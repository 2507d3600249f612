#pragma once

#include "kit/graphics/Color.h"
#include "kit/graphics/Geometry.h"
#include "kit/ui/Object.h"

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kit {

class AnimationGroup;
class GestureRecognizer;
class Layer;
class Painter;
class Window;

namespace AutoresizingMask {
enum : unsigned {
    None = 0,
    FlexibleLeftMargin = 1 << 0,
    FlexibleWidth = 1 << 1,
    FlexibleRightMargin = 1 << 2,
    FlexibleTopMargin = 1 << 3,
    FlexibleHeight = 1 << 4,
    FlexibleBottomMargin = 1 << 5,
};
}

namespace AnimationOptions {
enum : unsigned {
    LayoutSubviews = 1 << 0,
    AllowUserInteraction = 1 << 1,
    BeginFromCurrentState = 1 << 2,
    CurveEaseInOut = 0 << 16,
    CurveEaseIn = 1 << 16,
    CurveEaseOut = 2 << 16,
    CurveLinear = 3 << 16,
    TransitionCrossDissolve = 5 << 20,
};
}

// What a view is to assistive technologies (and to the real window's accessibility tree).
enum class AccessibilityRole { None, Group, Button, StaticText, Image, List, Row, Switch, TextField, Alert, ProgressIndicator, WebView, Window };

// What changed on a view, for a backend that mirrors the tree.
enum class ViewChange { Geometry, Appearance, Content, Subviews, Accessibility };

class ViewTreeObserver {
public:
    virtual ~ViewTreeObserver() = default;
    virtual void viewDidChange(class View& view, ViewChange change) = 0;
};

// A rectangle on screen with its own content and subviews, owned through shared_ptr.
// Geometry follows the platform's model: bounds (own coordinates), centre (in the
// superview's), and a transform around the centre; frame is derived from them.
class View : public Object {
public:
    View() = default;
    explicit View(Rect frame);
    ~View() override;

    static std::shared_ptr<View> make(Rect frame = {}) { return std::make_shared<View>(frame); }
    virtual const char* typeName() const { return "View"; }
    KeyValueResult setValueForKey(std::string_view key, const std::any& value) override;

    // Geometry
    Rect frame() const;
    virtual void setFrame(Rect frame);
    Rect bounds() const { return m_bounds; }
    virtual void setBounds(Rect bounds);
    Point center() const { return m_center; }
    void setCenter(Point center);
    AffineTransform transform() const { return m_transform; }
    void setTransform(AffineTransform transform);

    // Appearance
    double alpha() const { return m_alpha; }
    void setAlpha(double alpha);
    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden);
    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }
    const std::optional<Color>& backgroundColor() const { return m_backgroundColor; }
    virtual void setBackgroundColor(std::optional<Color> color);
    // The tint colour: the view's own, else its superview's, else the system blue.
    Color tintColor() const;
    void setTintColor(std::optional<Color> color);
    bool clipsToBounds() const { return m_clipsToBounds; }
    void setClipsToBounds(bool clips);
    // A view kept in front (a toast) is drawn, and takes touches, over everything else in its
    // window, controllers presented over the view it sits in included. It stays where its
    // superview places it and fades and hides with its superviews; their clipping does not
    // cut it.
    bool keepsInFront() const { return m_keepsInFront; }
    void setKeepsInFront(bool keeps);

    // What the platform keeps on the view's layer.
    double cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(double radius);
    double borderWidth() const { return m_borderWidth; }
    const std::optional<Color>& borderColor() const { return m_borderColor; }
    void setBorder(double width, std::optional<Color> color);
    const std::optional<Color>& shadowColor() const { return m_shadowColor; }
    void setShadowColor(std::optional<Color> color);
    float shadowOpacity() const { return m_shadowOpacity; }
    void setShadowOpacity(float opacity);
    double shadowRadius() const { return m_shadowRadius; }
    void setShadowRadius(double radius);
    Size shadowOffset() const { return m_shadowOffset; }
    void setShadowOffset(Size offset);

    // Layout
    unsigned autoresizingMask() const { return m_autoresizingMask; }
    void setAutoresizingMask(unsigned mask) { m_autoresizingMask = mask; }
    bool autoresizesSubviews() const { return m_autoresizesSubviews; }
    void setAutoresizesSubviews(bool value) { m_autoresizesSubviews = value; }
    void setNeedsLayout();
    bool needsLayout() const { return m_needsLayout; }
    // Called around this view's own layoutSubviews (a controller hears of its view's layout).
    void setLayoutCallbacks(std::function<void()> willLayout, std::function<void()> didLayout);
    void layoutIfNeeded();
    virtual void layoutSubviews();
    virtual Size sizeThatFits(Size size) const;
    void sizeToFit();
    static constexpr double noIntrinsicMetric = -1;
    virtual Size intrinsicContentSize() const;
    // Tells the superview that the size this view wants has changed (new text, a new picture).
    virtual void invalidateIntrinsicContentSize();
    // A subview's wanted size changed: lay out again (a container that lays out its content
    // itself passes this on to itself).
    virtual void subviewIntrinsicContentSizeDidChange(View& subview);
    EdgeInsets layoutMargins() const { return m_layoutMargins; }
    void setLayoutMargins(EdgeInsets margins);
    // The part of the view that the window's unsafe edges (status bar, home indicator) cover.
    EdgeInsets safeAreaInsets() const;

    // Simple layout rules the app sets in code: an edge, or the size, follows another view's.
    // SafeAreaTop is the other view's top edge below its safe area (under a status bar); as
    // this view's own anchor it is its top edge.
    enum class Anchor { Leading, Trailing, Top, Bottom, Width, Height, SafeAreaTop };
    // this.anchor = (other ? other.otherAnchor : nothing) + constant; kept and applied on layout.
    void addLayoutRule(Anchor anchor, std::weak_ptr<View> other, Anchor otherAnchor, double constant = 0);
    void addLayoutRule(Anchor anchor, double constant);
    void removeAllLayoutRules();

    // Hierarchy
    std::shared_ptr<View> superview() const;
    const std::vector<std::shared_ptr<View>>& subviews() const { return m_subviews; }
    void addSubview(const std::shared_ptr<View>& view);
    void insertSubview(const std::shared_ptr<View>& view, size_t index);
    void bringSubviewToFront(const std::shared_ptr<View>& view);
    void sendSubviewToBack(const std::shared_ptr<View>& view);
    void removeFromSuperview();
    bool isDescendantOf(const View& view) const;
    // The window this view is in, or null.
    virtual Window* window() const;
    std::shared_ptr<View> viewWithTag(int tag);
    virtual void willMoveToWindow(Window* window);
    virtual void didMoveToWindow();
    virtual void didAddSubview(View& subview);
    // A view built from a storyboard or nib: called once its subviews from the resource are in
    // place, before its outlets are connected (the archive constructor's moment).
    virtual void didBuildSubviewsFromArchive() { }
    virtual void willRemoveSubview(View& subview);

    // Coordinates
    Point convertPointToView(Point point, const View* view) const;
    Point convertPointFromView(Point point, const View* view) const;
    Rect convertRectToView(Rect rect, const View* view) const;
    Point convertPointToSuperview(Point point) const;
    Point convertPointFromSuperview(Point point) const;

    // Touches
    bool isUserInteractionEnabled() const { return m_userInteractionEnabled; }
    void setUserInteractionEnabled(bool enabled);
    bool isExclusiveTouch() const { return m_exclusiveTouch; }
    void setExclusiveTouch(bool exclusive) { m_exclusiveTouch = exclusive; }
    // The deepest visible, interactive view under `point` (in this view's coordinates).
    virtual std::shared_ptr<View> hitTest(Point point);
    virtual bool pointInside(Point point) const;
    const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return m_gestureRecognizers; }
    void addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer);
    void removeGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer);
    // Touches delivered to the view under the finger, in window coordinates. By default a
    // view passes them on to its superview, as the responder chain does; controls and tables
    // handle them themselves.
    virtual void touchesBegan(Point point);
    virtual void touchesMoved(Point point);
    virtual void touchesEnded(Point point);
    virtual void touchesCancelled();
    // Scroll wheel or similar, in points; true when the view used it.
    virtual bool scrollBy(Size delta);
    // The same with the pointer's place in window coordinates, for views whose answer depends
    // on what is under it (a table row swiped sideways on a touchpad). By default scrollBy(delta).
    virtual bool scrollBy(Size delta, Point windowPoint);

    // Accessibility
    const std::optional<std::string>& accessibilityLabel() const { return m_accessibilityLabel; }
    void setAccessibilityLabel(std::optional<std::string> label);
    const std::optional<std::string>& accessibilityIdentifier() const { return m_accessibilityIdentifier; }
    void setAccessibilityIdentifier(std::optional<std::string> identifier) { m_accessibilityIdentifier = std::move(identifier); }
    virtual AccessibilityRole accessibilityRole() const { return m_accessibilityRole; }
    void setAccessibilityRole(AccessibilityRole role);
    // The text a person reads on this view (a label's text, a button's title), if any.
    virtual std::optional<std::string> displayedText() const { return std::nullopt; }
    // Whether a view that can be on or off (a switch) is on; none for other views.
    virtual std::optional<bool> accessibilityChecked() const { return std::nullopt; }
    // How far a view that shows progress (a progress bar) has got, from 0 to 1; none for others.
    virtual std::optional<double> accessibilityProgress() const { return std::nullopt; }
    // Whether the views inside this one are hidden from assistive technologies because this
    // view speaks for them (a button for its title and picture).
    virtual bool accessibilityElementsHidden() const { return false; }

    // Values associated with the view under a key whose only role is its identity (the
    // object runtime's associated objects). The view holds them strongly.
    void setAssociatedValue(const void* key, std::any value);
    const std::any* associatedValue(const void* key) const;

    // Layers the view's layer holds (a gradient), drawn over its own content and under its
    // subviews, first one lowest. Inserting a layer that another view holds moves it here.
    const std::vector<std::shared_ptr<Layer>>& sublayers() const { return m_sublayers; }
    void insertSublayer(const std::shared_ptr<Layer>& layer, size_t index);
    void removeSublayer(const Layer& layer);

    // Drawing: the view's own content, over its background and under its subviews.
    virtual void drawContent(Painter& painter) const;
    void setNeedsDisplay();
    // Whether the content changes on every frame by itself (a spinning wheel), so a backend
    // that draws on demand keeps drawing it.
    virtual bool needsContinuousFrames() const { return false; }

    // Animation of alpha, transform, centre and bounds over the run loop's clock.
    static void animate(double duration, double delay, unsigned options, const std::function<void()>& animations, std::function<void(bool finished)> completion = {});
    static void animate(double duration, const std::function<void()>& animations, std::function<void(bool finished)> completion = {});
    // Runs `animations` (changes to the view's content) as a transition of the view: with
    // TransitionCrossDissolve in `options`, a picture of the view as it was fades out over it
    // while the new content shows; without it, or without a superview, the changes simply
    // happen. The completion runs once the transition has ended, on a later turn.
    static void transition(const std::shared_ptr<View>& view, double duration, unsigned options, const std::function<void()>& animations, std::function<void(bool finished)> completion = {});
    // Runs `changes` with animation capture switched off.
    static void performWithoutAnimation(const std::function<void()>& changes);
    // The values on screen now, which differ from the model values while an animation runs.
    double presentationAlpha() const;
    AffineTransform presentationTransform() const;
    Point presentationCenter() const;
    Rect presentationBounds() const;
    bool hasRunningAnimations() const;
    // True while an animation that does not allow user interaction runs on the view.
    bool isBlockedByAnimation() const;
    void removeAllAnimations();

    // Notifies the window's observer, if any (the real window's mirror).
    void notifyChange(ViewChange change);

protected:
    // Called when the bounds size changed: resizes subviews by their autoresizing masks.
    virtual void boundsSizeDidChange(Size oldSize);
    void resizeSubviews(Size oldSize);

private:
    friend class AnimationGroup;
    template<typename T>
    struct Track {
        T from {};
        std::shared_ptr<AnimationGroup> group;
    };
    template<typename T>
    void animateProperty(std::optional<Track<T>>& track, const T& presentation, const T& target);
    template<typename T>
    T presentationValue(const std::optional<Track<T>>& track, const T& model) const;
    void applyLayoutRules();
    void setSuperview(View* superview);
    void propagateWindowChange(Window* oldWindow, Window* newWindow);
    // didMoveToWindow() for this view and everything under it.
    void didMoveToWindowInSubtree();
    // Ends every animation track on the view; their groups complete with finished = false.
    void interruptAnimations();

    struct LayoutRule {
        Anchor anchor { Anchor::Leading };
        std::weak_ptr<View> other;
        bool hasOther { false };
        Anchor otherAnchor { Anchor::Leading };
        double constant { 0 };
    };

    Rect m_bounds;
    Point m_center;
    AffineTransform m_transform;
    double m_alpha { 1 };
    bool m_hidden { false };
    int m_tag { 0 };
    std::optional<Color> m_backgroundColor;
    std::optional<Color> m_tintColor;
    bool m_clipsToBounds { false };
    bool m_keepsInFront { false };
    double m_cornerRadius { 0 };
    double m_borderWidth { 0 };
    std::optional<Color> m_borderColor;
    std::optional<Color> m_shadowColor;
    float m_shadowOpacity { 0 };
    double m_shadowRadius { 3 };
    Size m_shadowOffset { 0, -3 };
    unsigned m_autoresizingMask { AutoresizingMask::None };
    bool m_autoresizesSubviews { true };
    bool m_needsLayout { true };
    EdgeInsets m_layoutMargins { 8, 8, 8, 8 };
    std::vector<LayoutRule> m_layoutRules;
    std::function<void()> m_willLayout;
    std::function<void()> m_didLayout;
    View* m_superviewPointer { nullptr };
    std::vector<std::shared_ptr<View>> m_subviews;
    bool m_userInteractionEnabled { true };
    bool m_exclusiveTouch { false };
    std::vector<std::shared_ptr<GestureRecognizer>> m_gestureRecognizers;
    std::optional<std::string> m_accessibilityLabel;
    std::optional<std::string> m_accessibilityIdentifier;
    AccessibilityRole m_accessibilityRole { AccessibilityRole::None };
    std::map<const void*, std::any> m_associatedValues;
    std::vector<std::shared_ptr<Layer>> m_sublayers;

    std::optional<Track<double>> m_alphaTrack;
    std::optional<Track<AffineTransform>> m_transformTrack;
    std::optional<Track<Point>> m_centerTrack;
    std::optional<Track<Rect>> m_boundsTrack;
};

}

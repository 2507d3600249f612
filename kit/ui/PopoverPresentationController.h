#pragma once

#include "kit/graphics/Geometry.h"

#include <functional>
#include <memory>
#include <optional>

namespace kit {

class BarButtonItem;
class PopoverPresentationController;
class View;
class ViewController;
class Window;
enum class ModalPresentationStyle;

// Asked how a popover adapts where the window is compact (narrower than
// PopoverPresentationController::compactWidthLimit). The controller holds it weakly.
class PopoverPresentationControllerDelegate {
public:
    virtual ~PopoverPresentationControllerDelegate() = default;
    // None keeps the popover; Automatic (the default) lets it become a sheet over the window.
    virtual ModalPresentationStyle adaptivePresentationStyleForPresentationController(PopoverPresentationController& controller);
};

// How a controller presented with the popover style is shown: a box of the controller's
// preferred content size, anchored under its source (a view, a rectangle in it, or a bar
// button item), over the presenter, which stays visible. A tap outside the box dismisses it.
class PopoverPresentationController {
public:
    // Below this window width the popover adapts, as the delegate says.
    static constexpr double compactWidthLimit = 600;
    static constexpr double margin = 8;
    static constexpr double cornerRadius = 13;

    std::shared_ptr<View> sourceView() const { return m_sourceView.lock(); }
    void setSourceView(const std::shared_ptr<View>& view) { m_sourceView = view; }
    // In the source view's coordinates; its bounds when not set.
    std::optional<Rect> sourceRect;
    std::shared_ptr<BarButtonItem> barButtonItem() const { return m_barButtonItem.lock(); }
    void setBarButtonItem(const std::shared_ptr<BarButtonItem>& item) { m_barButtonItem = item; }
    std::shared_ptr<PopoverPresentationControllerDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::shared_ptr<PopoverPresentationControllerDelegate>& delegate) { m_delegate = delegate; }

    // Whether the presentation in `window` is shown as a popover, or adapts to a sheet.
    bool showsAsPopover(const Window& window);
    // The box's frame in window coordinates for content of `preferredSize`.
    Rect popoverFrame(const Window& window, Size preferredSize) const;
    // The anchor in window coordinates, if the source is in the window.
    std::optional<Rect> anchorRect(const Window& window) const;

    // The transparent layer under the box that catches taps outside it; set while shown.
    void installDimmingView(Window& window, std::function<void()> onTapOutside);
    void removeDimmingView();
    const std::shared_ptr<View>& dimmingView() const { return m_dimmingView; }

private:
    std::weak_ptr<View> m_sourceView;
    std::weak_ptr<BarButtonItem> m_barButtonItem;
    std::weak_ptr<PopoverPresentationControllerDelegate> m_delegate;
    std::shared_ptr<View> m_dimmingView;
};

}

/*
 * Places a popover: it decides whether the popover stays or adapts, finds the anchor in window
 * coordinates, and fits the box under it inside the window. A clear layer over the whole window
 * turns a touch ending outside the box into the dismissal callback. The controller owns that layer
 * and replaces it on each install.
 */
#include "kit/ui/PopoverPresentationController.h"

#include "kit/ui/BarButtonItem.h"
#include "kit/ui/ViewController.h"
#include "kit/ui/Window.h"

#include <algorithm>

namespace kit {

namespace {

// Clear, over the whole window: a touch that ends on it is a tap outside the popover.
class PopoverDimmingView final : public View {
public:
    explicit PopoverDimmingView(std::function<void()> onTapOutside)
        : m_onTapOutside(std::move(onTapOutside))
    {
        setBackgroundColor(Color::clear());
        setAccessibilityIdentifier("popover.dimming");
    }
    const char* typeName() const override { return "PopoverDimmingView"; }
    // Began, moved and cancelled touches are swallowed so nothing under the layer receives them;
    // only an ending touch calls back.
    void touchesBegan(Point) override { }
    void touchesMoved(Point) override { }
    void touchesCancelled() override { }
    void touchesEnded(Point) override
    {
        if (m_onTapOutside)
            m_onTapOutside();
    }

private:
    std::function<void()> m_onTapOutside;
};

}

ModalPresentationStyle PopoverPresentationControllerDelegate::adaptivePresentationStyleForPresentationController(PopoverPresentationController&)
{
    return ModalPresentationStyle::Automatic;
}

bool PopoverPresentationController::showsAsPopover(const Window& window)
{
    // At 600 points or wider the popover always stays; a narrower window asks the delegate, and
    // with no delegate the popover adapts.
    if (window.bounds().width() >= compactWidthLimit)
        return true;
    auto delegate = m_delegate.lock();
    return delegate && delegate->adaptivePresentationStyleForPresentationController(*this) == ModalPresentationStyle::None;
}

std::optional<Rect> PopoverPresentationController::anchorRect(const Window& window) const
{
    std::shared_ptr<View> source = sourceView();
    std::optional<Rect> rect = sourceRect;
    // Without a source view, the bar button item's shown view is used and sourceRect is dropped,
    // because it belongs to the source view's coordinates.
    if (!source) {
        if (auto item = barButtonItem())
            source = item->shownView();
        rect.reset();
    }
    // With no source, or a source in another window, there is no anchor, and popoverFrame then
    // centres the box.
    if (!source || source->window() != &window)
        return std::nullopt;
    return source->convertRectToView(rect.value_or(source->bounds()), nullptr);
}

Rect PopoverPresentationController::popoverFrame(const Window& window, Size preferredSize) const
{
    const Rect bounds = window.bounds();
    const EdgeInsets safe = window.windowSafeAreaInsets();
    // The width never exceeds the window less both margins: a 400-point preference in a 320-point
    // window becomes 304.
    const double width = std::clamp(preferredSize.width, 0.0, std::max(0.0, bounds.width() - 2 * margin));
    const auto anchor = anchorRect(window);
    // With an anchor, the box sits one margin below it; without one, it is centred vertically but
    // kept below the top safe inset plus margin.
    const double top = anchor ? anchor->maxY() + margin : std::max(safe.top + margin, (bounds.height() - preferredSize.height) / 2);
    // The height shrinks to the space left above the bottom safe inset and margin, never below
    // zero.
    const double available = std::max(0.0, bounds.height() - safe.bottom - margin - top);
    const double height = std::min(preferredSize.height, available);
    const double centreX = anchor ? anchor->midX() : bounds.midX();
    // Centred on the anchor but kept inside the margins: in a 320-point window, a 200-wide box
    // anchored at midX 300 asks for x 200, is capped at 320 - 8 - 200 = 112, and ends 8 points
    // from the edge.
    const double x = std::clamp(centreX - width / 2, margin, std::max(margin, bounds.width() - margin - width));
    return { x, top, width, height };
}

void PopoverPresentationController::installDimmingView(Window& window, std::function<void()> onTapOutside)
{
    // Removing any earlier layer first keeps at most one layer installed.
    removeDimmingView();
    m_dimmingView = std::make_shared<PopoverDimmingView>(std::move(onTapOutside));
    m_dimmingView->setFrame(window.bounds());
    // The flexible mask keeps the layer covering the whole window as the window resizes.
    m_dimmingView->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    window.addSubview(m_dimmingView);
}

void PopoverPresentationController::removeDimmingView()
{
    if (m_dimmingView)
        m_dimmingView->removeFromSuperview();
    m_dimmingView.reset();
}

}

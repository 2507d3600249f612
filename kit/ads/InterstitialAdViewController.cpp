/*
 * Builds the full-screen ad screen: a centred, multi-line headline filling the view and a Close
 * button that dismisses the controller.
 */
#include "kit/ads/InterstitialAdViewController.h"

#include "kit/graphics/Color.h"
#include "kit/ui/Button.h"
#include "kit/ui/Label.h"

namespace kit {

InterstitialAdViewController::InterstitialAdViewController(AdCreative creative)
    : m_creative(std::move(creative))
{
    setModalPresentationStyle(ModalPresentationStyle::FullScreen);
}

void InterstitialAdViewController::loadView()
{
    // A fixed phone-sized starting frame; the autoresizing masks below keep the headline filling
    // the view and the button at the top-right when the real size is applied.
    const Rect frame { { 0, 0 }, { 390, 844 } };
    auto root = View::make(frame);
    root->setBackgroundColor(Color::systemBackground());
    root->setAccessibilityIdentifier("interstitialAd");

    // Inset 24 points on each side, so the headline is 390 − 48 = 342 wide; the button sits at x =
    // 390 − 96 = 294, leaving 16 on its right.
    auto headline = Label::make({ { 24, 0 }, { frame.size.width - 48, frame.size.height } });
    headline->setText(m_creative.headline);
    headline->setTextAlignment(TextAlignment::Center);
    headline->setNumberOfLines(0);
    headline->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    root->addSubview(headline);

    auto close = Button::make({ { frame.size.width - 96, 48 }, { 80, 44 } });
    close->setTitle("Close");
    close->setAccessibilityIdentifier("closeAd");
    close->setAutoresizingMask(AutoresizingMask::FlexibleLeftMargin | AutoresizingMask::FlexibleBottomMargin);
    // The button's action holds the controller only weakly, so the view tree it sits in does not
    // keep its own controller alive.
    std::weak_ptr<InterstitialAdViewController> weakThis = weakAs<InterstitialAdViewController>();
    close->addTarget([weakThis](const std::shared_ptr<Object>&) {
        if (auto protectedThis = weakThis.lock())
            protectedThis->dismissViewControllerAnimated(true);
    }, ControlEvents::TouchUpInside);
    root->addSubview(close);
    setView(root);
}

}

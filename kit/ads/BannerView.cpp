/*
 * A view that asks the shared MobileAds for a banner and shows the ad's headline in a centered
 * two-line label. Storyboards can set adUnitID by key. Each loadRequest starts a new generation,
 * so only the newest request's result is shown. Its outcome goes to onReceiveAd or
 * onFailToReceiveAd.
 */
#include "kit/ads/BannerView.h"

#include "kit/ads/MobileAds.h"
#include "kit/foundation/Assertions.h"
#include "kit/foundation/RunLoop.h"
#include "kit/ui/ClassRegistry.h"
#include "kit/ui/KeyValue.h"
#include "kit/ui/Label.h"

namespace kit {

BannerView::BannerView() = default;

BannerView::BannerView(Rect frame)
    : View(frame)
{
}

void BannerView::registerClass()
{
    ClassRegistry::shared().registerClass<BannerView>("BannerView");
}

KeyValueResult BannerView::setValueForKey(std::string_view key, const std::any& value)
{
    if (key == "adUnitID")
        return setKeyValue(stringKeyValue(value), [&](std::string identifier) { setAdUnitID(std::move(identifier)); });
    return View::setValueForKey(key, value);
}

void BannerView::loadRequest(const AdRequest& request)
{
    ASSERT(isMainThread());
    // Bumping the generation makes completions of earlier loads return without effect. The weak
    // pointer keeps a pending load from extending the view's life; if the view is gone, the
    // completion does nothing.
    const unsigned generation = ++m_loadGeneration;
    std::weak_ptr<BannerView> weakThis = weakAs<BannerView>();
    MobileAds::shared().loadAd(AdFormat::Banner, m_adUnitID, request, [weakThis, generation](std::optional<AdCreative> creative, std::optional<AdError> error) {
        auto protectedThis = weakThis.lock();
        if (!protectedThis || protectedThis->m_loadGeneration != generation)
            return;
        if (creative) {
            protectedThis->show(std::move(*creative));
            if (protectedThis->onReceiveAd)
                protectedThis->onReceiveAd(*protectedThis);
            return;
        }
        if (protectedThis->onFailToReceiveAd)
            protectedThis->onFailToReceiveAd(*protectedThis, error.value_or(AdError {}));
    });
}

void BannerView::show(AdCreative creative)
{
    // The label is created on the first ad only; later ads reuse it, and layoutSubviews keeps it
    // matching the bounds.
    if (!m_headlineLabel) {
        m_headlineLabel = Label::make(bounds());
        m_headlineLabel->setTextAlignment(TextAlignment::Center);
        m_headlineLabel->setNumberOfLines(2);
        addSubview(m_headlineLabel);
    }
    m_headlineLabel->setText(creative.headline);
    setAccessibilityLabel("Advertisement: " + creative.headline);
    m_creative = std::move(creative);
    setNeedsLayout();
}

void BannerView::layoutSubviews()
{
    View::layoutSubviews();
    if (m_headlineLabel)
        m_headlineLabel->setFrame(bounds());
}

}

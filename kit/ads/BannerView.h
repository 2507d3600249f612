#pragma once

#include "kit/ads/AdSource.h"
#include "kit/ui/View.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kit {

class Label;
class ViewController;

// The banner area: empty until a load fills it, then showing the ad's headline. A load asks
// the configured ad source; with none, nothing is filled and the area stays empty. A failed
// load keeps what the banner already shows.
class BannerView : public View {
public:
    BannerView();
    explicit BannerView(Rect frame);
    static std::shared_ptr<BannerView> make(Rect frame = {}) { return std::make_shared<BannerView>(frame); }
    // Makes "BannerView" known to storyboards.
    static void registerClass();

    const char* typeName() const override { return "BannerView"; }
    // "adUnitID" (text).
    KeyValueResult setValueForKey(std::string_view key, const std::any& value) override;

    const std::string& adUnitID() const { return m_adUnitID; }
    void setAdUnitID(std::string identifier) { m_adUnitID = std::move(identifier); }
    // Held weakly: the controller that owns the screen the banner is on.
    std::shared_ptr<ViewController> rootViewController() const { return m_rootViewController.lock(); }
    void setRootViewController(const std::shared_ptr<ViewController>& controller) { m_rootViewController = controller; }

    // Starts a load; the outcome arrives on the main queue on a later turn. Only the latest
    // load's answer counts.
    void loadRequest(const AdRequest& request);
    // The ad on show; absent until a load has filled the banner.
    const std::optional<AdCreative>& creative() const { return m_creative; }

    // Called on the main queue when a load fills the banner, or when it fails.
    std::function<void(BannerView&)> onReceiveAd;
    std::function<void(BannerView&, const AdError&)> onFailToReceiveAd;

    void layoutSubviews() override;

private:
    void show(AdCreative creative);

    std::string m_adUnitID;
    std::weak_ptr<ViewController> m_rootViewController;
    std::optional<AdCreative> m_creative;
    std::shared_ptr<Label> m_headlineLabel;
    unsigned m_loadGeneration { 0 };
};

}

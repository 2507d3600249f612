#pragma once

#include "kit/ads/AdSource.h"

#include <memory>
#include <mutex>
#include <string>

namespace kit {

// The app-wide side of the ads: the configured source and the application identifier.
class MobileAds {
public:
    static MobileAds& shared();

    // Null (the default) means no source: every load reports no fill.
    void setAdSource(std::shared_ptr<AdSource> source);
    std::shared_ptr<AdSource> adSource() const;
    void setApplicationIdentifier(std::string identifier);
    std::string applicationIdentifier() const;

    // Asks the configured source for one ad and hands the answer to `completion` on the main
    // queue, always on a later turn. An empty unit identifier is an invalid request that no
    // source sees; with no source the answer is no fill.
    void loadAd(AdFormat format, const std::string& adUnitID, const AdRequest& request, AdSource::Completion completion);

private:
    MobileAds() = default;

    mutable std::mutex m_mutex;
    std::shared_ptr<AdSource> m_source;
    std::string m_applicationIdentifier;
};

}

/*
 * Keeps the app-wide ad source and application identifier behind one mutex and routes each ad load
 * through that source, posting the answer to the main queue.
 */
#include "kit/ads/MobileAds.h"

#include "kit/foundation/DispatchQueue.h"

namespace kit {

MobileAds& MobileAds::shared()
{
    // Created on first use and never freed.
    static MobileAds* ads = new MobileAds;
    return *ads;
}

void MobileAds::setAdSource(std::shared_ptr<AdSource> source)
{
    std::lock_guard lock(m_mutex);
    m_source = std::move(source);
}

std::shared_ptr<AdSource> MobileAds::adSource() const
{
    std::lock_guard lock(m_mutex);
    return m_source;
}

void MobileAds::setApplicationIdentifier(std::string identifier)
{
    std::lock_guard lock(m_mutex);
    m_applicationIdentifier = std::move(identifier);
}

std::string MobileAds::applicationIdentifier() const
{
    std::lock_guard lock(m_mutex);
    return m_applicationIdentifier;
}

void MobileAds::loadAd(AdFormat format, const std::string& adUnitID, const AdRequest& request, AdSource::Completion completion)
{
    // Every answer, even one a source gives synchronously inside requestAd, is posted to the main
    // queue, so callers hear back on a later turn.
    auto deliver = [completion = std::move(completion)](std::optional<AdCreative> creative, std::optional<AdError> error) mutable {
        DispatchQueue::main().async([completion = std::move(completion), creative = std::move(creative), error = std::move(error)]() mutable {
            completion(std::move(creative), std::move(error));
        });
    };
    if (adUnitID.empty()) {
        deliver(std::nullopt, AdError { AdError::Code::InvalidRequest, "no ad unit identifier" });
        return;
    }
    // The source is copied out under the lock, so requestAd runs without the mutex held and a
    // concurrent setAdSource cannot release it mid-call.
    auto source = adSource();
    if (!source) {
        deliver(std::nullopt, AdError { AdError::Code::NoFill, "no ad source configured" });
        return;
    }
    source->requestAd(format, adUnitID, request, std::move(deliver));
}

}

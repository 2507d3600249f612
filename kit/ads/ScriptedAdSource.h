#pragma once

#include "kit/ads/AdSource.h"

#include <deque>
#include <mutex>
#include <variant>
#include <vector>

namespace kit {

// An ad source that answers from a script, for tests and headless runs: each request takes
// the next answer queued for its format (a creative, or an error) and, with none queued,
// reports no fill. It answers at once and records every request it sees.
class ScriptedAdSource final : public AdSource {
public:
    struct Request {
        AdFormat format { AdFormat::Banner };
        std::string adUnitID;
    };

    void fill(AdFormat format, AdCreative creative);
    void fail(AdFormat format, AdError error);
    std::vector<Request> requests() const;
    size_t requestCount(AdFormat format) const;

    void requestAd(AdFormat format, const std::string& adUnitID, const AdRequest& request, Completion completion) override;

private:
    using Answer = std::variant<AdCreative, AdError>;

    mutable std::mutex m_mutex;
    std::deque<Answer> m_banner;
    std::deque<Answer> m_interstitial;
    std::vector<Request> m_requests;
};

}

#pragma once

#include "kit/foundation/CompletionHandler.h"

#include <optional>
#include <string>

namespace kit {

enum class AdFormat { Banner, Interstitial };

// The settings of one ad request. Vexo asks with the defaults only.
struct AdRequest {
    static AdRequest request() { return {}; }
};

// What a filled ad shows.
struct AdCreative {
    std::string headline;

    bool operator==(const AdCreative&) const = default;
};

struct AdError {
    enum class Code { NoFill, InvalidRequest, Failed };
    Code code { Code::NoFill };
    std::string message;
};

// Where ads come from. There is no ad network here: an app runs with no source (every load
// reports no fill) unless one is configured, and tests configure a scripted one.
class AdSource {
public:
    using Completion = CompletionHandler<void(std::optional<AdCreative>, std::optional<AdError>)>;

    virtual ~AdSource() = default;
    // Asks for one ad of `format` for the unit. The completion runs exactly once, on any
    // thread, with a creative or an error.
    virtual void requestAd(AdFormat format, const std::string& adUnitID, const AdRequest& request, Completion completion) = 0;
};

}

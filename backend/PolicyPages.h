#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexo::backend {

// The privacy and terms pages served under /docs/, and the small error page of the redirect.
class PolicyPages {
public:
    // The page for "/docs/privacy.html" or "/docs/terms.html"; nothing for another path.
    static std::optional<std::string> page(std::string_view path, double retentionSeconds);
    // A short page for a refused request; `reason` is fixed text, never request data.
    static std::string errorPage(std::string_view title, std::string_view reason);
};

}

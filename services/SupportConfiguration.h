#pragma once

#include "kit/foundation/URL.h"

#include <optional>
#include <string>

namespace vexo {

// Where feedback mail goes. The address is a setting, as every built-in address is: the
// bundle's Info.json holds the default ("VexoSupportEmail") and VEXO_SUPPORT_EMAIL overrides
// it. Empty when neither is set.
class SupportConfiguration {
public:
    static std::string supportEmailAddress();
    // "mailto:" and the address, percent-encoded so that no character of it can add a
    // header, a second recipient or a fragment; no subject, no body. Absent when there is
    // no address.
    static std::optional<kit::URL> feedbackMailURL();
};

}

/*
 * Finds the feedback address, the environment variable before the bundle's Info.json value, and
 * builds a mailto URL from it in which every character outside a fixed set is percent-encoded.
 */
#include "services/SupportConfiguration.h"

#include "kit/foundation/Bundle.h"
#include "kit/foundation/PercentEncoding.h"

#include <cstdlib>

namespace vexo {

std::string SupportConfiguration::supportEmailAddress()
{
    // An empty VEXO_SUPPORT_EMAIL counts as unset, so the bundle's value is used instead.
    if (const char* value = std::getenv("VEXO_SUPPORT_EMAIL"); value && *value)
        return value;
    return kit::Bundle::main().stringForInfoDictionaryKey("VexoSupportEmail").value_or("");
}

std::optional<kit::URL> SupportConfiguration::feedbackMailURL()
{
    const auto address = supportEmailAddress();
    // No address means no URL; the caller gets absent rather than a bare "mailto:".
    if (address.empty())
        return std::nullopt;
    // The characters an address needs; "?", "&", "#", ",", "%" and every other one are escaped.
    static const auto allowed = kit::CharacterSet::ascii(
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~!$'*+=@");
    return kit::URL::fromString("mailto:" + kit::percentEncode(address, allowed));
}

}

/*
 * Supplies the app version from the bundle and the device's vendor identifier, each as text that
 * is empty when unavailable.
 */
#include "services/DeviceInformation.h"

#include "kit/foundation/Bundle.h"
#include "kit/ui/Device.h"

namespace vexo {

std::string DeviceInformation::appVersion()
{
    return kit::Bundle::main().stringForInfoDictionaryKey("CFBundleShortVersionString").value_or("");
}

std::string DeviceInformation::deviceIdentifier()
{
    // The vendor identifier can be missing; the backend then receives an empty device id.
    const auto identifier = kit::Device::current().identifierForVendor();
    return identifier ? identifier->uuidString() : std::string();
}

}

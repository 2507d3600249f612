#pragma once

#include <string>

namespace vexo {

class DeviceInformation {
public:
    // The bundle's "CFBundleShortVersionString" when it is text, else empty.
    static std::string appVersion();
    // The vendor identifier as upper-case UUID text, or empty when there is none.
    static std::string deviceIdentifier();
};

}

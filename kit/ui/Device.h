#pragma once

#include "kit/foundation/UUID.h"

#include <optional>
#include <string>

namespace kit {

// The device the app runs on.
class Device {
public:
    enum class UserInterfaceIdiom { Phone, Pad, Desktop };

    static Device& current();

    // A random identifier made once and kept in the app's data folder; absent when it can
    // be neither read nor stored.
    std::optional<UUID> identifierForVendor() const;
    // The operating system's version (VERSION_ID of /etc/os-release), or the value set for tests.
    std::string systemVersion() const;
    void setSystemVersionForTesting(std::optional<std::string> version) { m_systemVersionOverride = std::move(version); }
    UserInterfaceIdiom userInterfaceIdiom() const { return UserInterfaceIdiom::Phone; }

private:
    std::optional<std::string> m_systemVersionOverride;
};

}

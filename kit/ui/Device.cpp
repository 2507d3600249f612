/*
 * Gives the process one Device and reads two facts from files: a per-app identifier, created on
 * first use and read back from the app's home folder afterwards, and the system version from the
 * VERSION_ID line of /etc/os-release, unless a test value was set.
 */
#include "kit/ui/Device.h"

#include "kit/foundation/AppPaths.h"
#include "kit/foundation/FileManager.h"

#include <mutex>

namespace kit {

Device& Device::current()
{
    // Made on the first call and shared by every later caller.
    static Device device;
    return device;
}

std::optional<UUID> Device::identifierForVendor() const
{
    // Serialises the read-or-create step, so two concurrent first calls cannot each store a
    // different identifier.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    auto& files = FileManager::defaultManager();
    const auto path = appendingPathComponent(AppPaths::homeDirectory(), "identifier-for-vendor");
    if (auto data = files.contentsAtPath(path)) {
        std::string text(data->begin(), data->end());
        // The file is written with a trailing newline; that and any trailing spaces are dropped
        // before parsing.
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        if (auto uuid = UUID::fromString(text))
            return uuid;
    }
    const auto uuid = UUID::random();
    // If the new identifier cannot be stored, nothing is returned, so a caller never gets one that
    // would differ on the next launch.
    if (!files.writeAtomically(path, uuid.uuidString() + "\n", 0600))
        return std::nullopt;
    return uuid;
}

std::string Device::systemVersion() const
{
    if (m_systemVersionOverride)
        return *m_systemVersionOverride;
    const auto data = FileManager::defaultManager().contentsAtPath("/etc/os-release");
    if (!data)
        return {};
    const std::string text(data->begin(), data->end());
    size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (line.starts_with("VERSION_ID=")) {
            // Skips the 11 characters of "VERSION_ID=".
            std::string value = line.substr(11);
            // Matching single or double quotes around the value are removed; an unmatched quote is
            // kept.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            return value;
        }
        start = end + 1;
    }
    return {};
}

}

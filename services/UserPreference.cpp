/*
 * Keeps one process-wide UserPreference whose store URLs start from the backend configuration's
 * store page, and wraps writes to the standard user defaults: a counter that stops at its top, a
 * save that branches on the held type, and a bounds-checked read of the default engine.
 */
#include "services/UserPreference.h"

#include "kit/foundation/Date.h"
#include "kit/foundation/UserDefaults.h"
#include "services/BackendConfiguration.h"
#include "services/SearchEngines.h"

#include <cstdint>
#include <limits>

namespace vexo {

UserPreference& UserPreference::shared()
{
    // Allocated once on first call and never deleted, so the reference stays valid for the whole
    // process.
    static UserPreference* preferences = new UserPreference;
    return *preferences;
}

UserPreference::UserPreference()
    : appURL(BackendConfiguration::storePageURL())
    , appShareURL(BackendConfiguration::storePageURL())
{
}

void UserPreference::incrementCounter(std::string_view key)
{
    auto& defaults = kit::UserDefaults::standard();
    const int64_t count = defaults.integerForKey(key);
    // At the int64 maximum the count is stored unchanged; adding one would overflow a signed
    // integer.
    defaults.setInteger(count == std::numeric_limits<int64_t>::max() ? count : count + 1, key);
    defaults.synchronize();
}

void UserPreference::save(std::string_view key, const std::any& value)
{
    auto& defaults = kit::UserDefaults::standard();
    // A string literal put into std::any is held as const char*, not std::string, so it needs its
    // own branch below.
    if (const auto* boolean = std::any_cast<bool>(&value))
        defaults.setBool(*boolean, key);
    else if (const auto* text = std::any_cast<std::string>(&value))
        defaults.setObject(*text, key);
    else if (const auto* literal = std::any_cast<const char*>(&value))
        defaults.setObject(std::string(*literal), key);
    else if (const auto* integer = std::any_cast<int>(&value))
        defaults.setInteger(*integer, key);
    else if (const auto* integer64 = std::any_cast<int64_t>(&value))
        defaults.setInteger(*integer64, key);
    else if (const auto* longLong = std::any_cast<long long>(&value))
        defaults.setInteger(*longLong, key);
    else if (const auto* date = std::any_cast<kit::Date>(&value))
        defaults.setObject(*date, key);
    defaults.synchronize();
}

std::optional<size_t> UserPreference::defaultEngineIndex()
{
    const int64_t stored = kit::UserDefaults::standard().integerForKey("default_engine");
    // The negative check comes first so the unsigned cast cannot turn a negative value into a
    // large index; with four engines, both -1 and 4 give absent.
    if (stored < 0 || static_cast<uint64_t>(stored) >= searchEngines.size())
        return std::nullopt;
    return static_cast<size_t>(stored);
}

}

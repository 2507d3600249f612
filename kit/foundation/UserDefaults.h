#pragma once

#include "kit/foundation/Date.h"
#include "kit/foundation/JSON.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace kit {

// Preferences kept in memory and persisted as one JSON file, written atomically on
// synchronize(). A file that cannot be parsed, or that is larger or nests deeper than the
// bounds below, is moved aside, never overwritten, and the defaults start empty. Thread-safe.
class UserDefaults {
public:
    // Far above what the app stores (a few keys), and small enough that reading, parsing and
    // rewriting the file costs nothing noticeable at each start.
    static constexpr size_t maximumFileBytes = 1024 * 1024;
    static constexpr size_t maximumDepth = 32;

    // The standard defaults: <config folder>/defaults.json (see AppPaths).
    static UserDefaults& standard();
    // Points the standard defaults at the current environment's file and reloads it (tests).
    static void reloadStandard();

    explicit UserDefaults(std::string filePath);

    // 0 when absent; a Boolean reads as 0 or 1, a number is truncated, a text is parsed.
    int64_t integerForKey(std::string_view key) const;
    // false when absent; a number reads as true when non-zero, a text when "true"/"yes"/"1".
    bool boolForKey(std::string_view key) const;
    // The stored value, or absent. A date is stored as {"$date": seconds}.
    std::optional<json::Value> valueForKey(std::string_view key) const;
    std::optional<std::string> stringForKey(std::string_view key) const;

    using Object = std::variant<std::string, Date>;
    void setInteger(int64_t value, std::string_view key);
    void setBool(bool value, std::string_view key);
    void setObject(const Object& value, std::string_view key);
    // Stores a JSON value as it is (null removes the key), for scripts that set up preferences.
    void setValue(json::Value value, std::string_view key);
    void removeObjectForKey(std::string_view key);

    // Writes the values to the file. Returns whether the write succeeded.
    bool synchronize();
    const std::string& filePath() const { return m_filePath; }

private:
    void load();
    void reset(std::string filePath);

    mutable std::mutex m_mutex;
    std::string m_filePath;
    json::Value m_values = json::Value::object();
};

}

/*
 * Keeps string-keyed settings as one JSON object in memory, guarded by a mutex. The object is
 * loaded from a file when made or reset, and written back only by synchronize(). Getters copy a
 * value out under the lock and coerce it outside. standard() serves one process-wide instance
 * backed by defaults.json in the config directory.
 */
#include "kit/foundation/UserDefaults.h"

#include "kit/foundation/AppPaths.h"
#include "kit/foundation/FileManager.h"

#include <sys/stat.h>

#include <charconv>
#include <cmath>

namespace kit {

namespace {

std::string standardFilePath()
{
    return appendingPathComponent(AppPaths::configDirectory(), "defaults.json");
}

}

UserDefaults& UserDefaults::standard()
{
    // Made with new and never deleted, so it stays usable during static destruction.
    static UserDefaults* defaults = new UserDefaults(standardFilePath());
    return *defaults;
}

void UserDefaults::reloadStandard()
{
    // The same object gets a new path and values, so references taken from standard() stay valid.
    standard().reset(standardFilePath());
}

UserDefaults::UserDefaults(std::string filePath)
    : m_filePath(std::move(filePath))
{
    load();
}

void UserDefaults::reset(std::string filePath)
{
    std::lock_guard lock(m_mutex);
    m_filePath = std::move(filePath);
    // Values are cleared first, so a missing or unreadable new file leaves an empty set rather
    // than the old one.
    m_values = json::Value::object();
    // load() takes no lock itself; it runs here under m_mutex, and in the constructor before the
    // object is shared.
    load();
}

void UserDefaults::load()
{
    auto& files = FileManager::defaultManager();
    struct stat info {};
    // A missing path or a non-regular file, such as a directory, is left alone and the current
    // values are kept.
    if (::stat(m_filePath.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return;
    const auto size = static_cast<uint64_t>(info.st_size);
    if (size <= maximumFileBytes) {
        const auto data = files.contentsAtPath(m_filePath, maximumFileBytes);
        if (!data)
            return;
        auto parsed = json::parse(std::span<const uint8_t>(*data), json::Fragments::Rejected, maximumDepth);
        // Only a top-level object is kept. A parse failure, a non-object or a file over
        // maximumFileBytes is moved aside; a failed read leaves the file in place.
        if (parsed && parsed->is_object()) {
            m_values = std::move(*parsed);
            return;
        }
    }
    // Keep the unreadable file for inspection instead of overwriting it on the next write.
    const auto aside = m_filePath + ".unreadable-" + std::to_string(static_cast<long long>(Date::now().timeIntervalSince1970));
    // If the first name fails, for example because a file was already set aside in the same
    // second, the size is appended; if that fails too the file stays.
    if (!files.moveItem(m_filePath, aside))
        files.moveItem(m_filePath, aside + "-" + std::to_string(size));
}

int64_t UserDefaults::integerForKey(std::string_view key) const
{
    const auto value = valueForKey(key);
    if (!value)
        return 0;
    if (value->is_boolean())
        return value->get<bool>() ? 1 : 0;
    if (value->is_number_integer())
        return value->get<int64_t>();
    if (value->is_number_float()) {
        const double number = value->get<double>();
        // Truncates toward zero (3.9 gives 3). The 9.2e18 bound sits just under the int64_t limit
        // of about 9.22e18, so the cast stays in range; NaN, infinities and larger values give 0.
        return std::isfinite(number) && std::fabs(number) < 9.2e18 ? static_cast<int64_t>(number) : 0;
    }
    if (value->is_string()) {
        const auto& text = value->get_ref<const std::string&>();
        int64_t number = 0;
        // from_chars reads a leading decimal integer: "42" gives 42 and "12abc" gives 12, while
        // "x", " 5", "+5" or an out-of-range number leaves 0.
        std::from_chars(text.data(), text.data() + text.size(), number);
        return number;
    }
    return 0;
}

bool UserDefaults::boolForKey(std::string_view key) const
{
    const auto value = valueForKey(key);
    if (!value)
        return false;
    if (value->is_boolean())
        return value->get<bool>();
    if (value->is_number())
        return value->get<double>() != 0;
    if (value->is_string()) {
        const auto& text = value->get_ref<const std::string&>();
        // Only these exact spellings count; "True" or "on" is false.
        return text == "true" || text == "TRUE" || text == "yes" || text == "YES" || text == "1";
    }
    return false;
}

std::optional<json::Value> UserDefaults::valueForKey(std::string_view key) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_values.find(key);
    if (it == m_values.end())
        return std::nullopt;
    return *it;
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const
{
    const auto value = valueForKey(key);
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

void UserDefaults::setInteger(int64_t value, std::string_view key)
{
    std::lock_guard lock(m_mutex);
    m_values[std::string(key)] = value;
}

void UserDefaults::setBool(bool value, std::string_view key)
{
    std::lock_guard lock(m_mutex);
    m_values[std::string(key)] = value;
}

void UserDefaults::setObject(const Object& value, std::string_view key)
{
    std::lock_guard lock(m_mutex);
    if (const auto* text = std::get_if<std::string>(&value))
        m_values[std::string(key)] = *text;
    else
        m_values[std::string(key)] = json::Value { { "$date", std::get<Date>(value).timeIntervalSince1970 } };
}

void UserDefaults::setValue(json::Value value, std::string_view key)
{
    // JSON null is never stored: it removes the key instead.
    if (value.is_null()) {
        removeObjectForKey(key);
        return;
    }
    std::lock_guard lock(m_mutex);
    m_values[std::string(key)] = std::move(value);
}

void UserDefaults::removeObjectForKey(std::string_view key)
{
    std::lock_guard lock(m_mutex);
    m_values.erase(std::string(key));
}

bool UserDefaults::synchronize()
{
    std::string text;
    std::string path;
    {
        std::lock_guard lock(m_mutex);
        // Text and path are copied under the lock, so the file work below runs without holding it.
        text = m_values.dump(2);
        path = m_filePath;
    }
    const auto slash = path.rfind('/');
    // The parent directory is made first with mode 0700; a path with no slash, or only a leading
    // one, has none to make. Only the write's result is returned.
    if (slash != std::string::npos && slash > 0)
        FileManager::defaultManager().createDirectory(path.substr(0, slash), true, 0700);
    return FileManager::defaultManager().writeAtomically(path, text, 0600);
}

}

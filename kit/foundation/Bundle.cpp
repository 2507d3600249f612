/*
 * Finds the app's resources folder once, loads its Info.json as a JSON object, and answers text
 * entries, names and resource paths from it; a missing or non-object Info.json leaves every key
 * absent.
 */
#include "kit/foundation/Bundle.h"

#include "kit/foundation/FileManager.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace kit {

namespace {

std::filesystem::path runningExecutable()
{
    std::error_code error;
    // The running program's own path comes from the /proc link; any failure gives an empty path,
    // which callers treat as unknown.
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : executable;
}

std::string locateMainResources()
{
    if (const char* overridden = std::getenv("VEXO_RESOURCE_DIR"); overridden && *overridden)
        return overridden;
    if (const auto executable = runningExecutable(); !executable.empty()) {
        const auto folder = executable.parent_path();
        std::error_code error;
        // A candidate counts only when it holds Info.json; the first that does wins and is
        // normalised so the ".." step is collapsed.
        for (const auto& candidate : { folder / "resources", folder / ".." / "share" / executable.filename() / "resources" }) {
            if (std::filesystem::exists(candidate / "Info.json", error))
                return candidate.lexically_normal().string();
        }
    }
#ifdef VEXO_SOURCE_RESOURCE_DIR
    return VEXO_SOURCE_RESOURCE_DIR;
#else
    return "resources";
#endif
}

}

Bundle& Bundle::main()
{
    // Built on first use and never freed; the resources folder stays fixed for the rest of the
    // process.
    static Bundle* bundle = new Bundle(locateMainResources());
    return *bundle;
}

Bundle::Bundle(std::string resourcePath)
    : m_resourcePath(std::move(resourcePath))
{
    const auto data = FileManager::defaultManager().contentsAtPath(appendingPathComponent(m_resourcePath, "Info.json"));
    if (!data)
        return;
    auto info = json::parse(std::span<const uint8_t>(*data));
    // Only an object is kept; anything else, or nothing parsed, leaves m_info empty.
    if (info && info->is_object())
        m_info = std::move(info);
}

std::optional<json::Value> Bundle::objectForInfoDictionaryKey(std::string_view key) const
{
    if (!m_info)
        return std::nullopt;
    const auto it = m_info->find(key);
    if (it == m_info->end())
        return std::nullopt;
    return *it;
}

std::optional<std::string> Bundle::stringForInfoDictionaryKey(std::string_view key) const
{
    if (!m_info)
        return std::nullopt;
    return json::text(*m_info, key);
}

std::optional<std::string> Bundle::bundleIdentifier() const
{
    return stringForInfoDictionaryKey("CFBundleIdentifier");
}

std::string Bundle::executableName() const
{
    // The name becomes a folder under the user's data, configuration and cache folders; a
    // name that could lead out of them is not used.
    if (auto name = stringForInfoDictionaryKey("CFBundleExecutable"); name && isPlainName(*name))
        return *name;
    return runningExecutable().filename().string();
}

bool Bundle::isPlainName(std::string_view name)
{
    if (name.empty() || name == "." || name.find('/') != std::string_view::npos || name.find("..") != std::string_view::npos)
        return false;
    // Any byte below 0x20, or 0x7f, is a control character; e.g. "my app" passes, while "a..b"
    // already failed on the ".." test.
    return std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::string Bundle::bundleName() const
{
    if (auto name = stringForInfoDictionaryKey("CFBundleName"); name && !name->empty())
        return *name;
    return executableName();
}

std::optional<std::string> Bundle::pathForResource(std::string_view name, std::string_view extension) const
{
    std::string file(name);
    if (!extension.empty())
        file += "." + std::string(extension);
    // Any ".." in the name joined with its extension yields absent; the path must also exist to be
    // returned.
    if (file.find("..") != std::string::npos)
        return std::nullopt;
    auto path = appendingPathComponent(m_resourcePath, file);
    if (!FileManager::defaultManager().fileExists(path))
        return std::nullopt;
    return path;
}

}

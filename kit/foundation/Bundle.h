#pragma once

#include "kit/foundation/JSON.h"

#include <memory>
#include <optional>
#include <string>

namespace kit {

// The app's resources folder and its information list (Info.json).
class Bundle {
public:
    // The app's own bundle: $VEXO_RESOURCE_DIR, else "resources" beside the executable,
    // else ../share/<executable's name>/resources, else the source tree's resources folder.
    static Bundle& main();
    explicit Bundle(std::string resourcePath);

    const std::string& resourcePath() const { return m_resourcePath; }
    // The parsed Info.json when it exists and holds an object.
    const std::optional<json::Value>& infoDictionary() const { return m_info; }
    std::optional<json::Value> objectForInfoDictionaryKey(std::string_view key) const;
    // A missing entry, or one that is not text, reads as absent.
    std::optional<std::string> stringForInfoDictionaryKey(std::string_view key) const;
    std::optional<std::string> pathForResource(std::string_view name, std::string_view extension) const;

    // "CFBundleIdentifier": the application's reverse-DNS id (its GApplication id, its D-Bus name).
    std::optional<std::string> bundleIdentifier() const;
    // "CFBundleExecutable" when it is a plain name (isPlainName), else the running program's
    // file name: the short name the application's folders, program name and messages go by.
    std::string executableName() const;
    // Whether `name` can name a folder inside another: not empty or ".", no "/", no "..", no
    // control character.
    static bool isPlainName(std::string_view name);
    // "CFBundleName", else the executable's name: the name a person sees.
    std::string bundleName() const;

private:
    std::string m_resourcePath;
    std::optional<json::Value> m_info;
};

}

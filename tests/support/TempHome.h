#pragma once

#include "kit/foundation/UserDefaults.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace vexo::test {

// Points HOME and the XDG folders at a fresh temporary folder for the life of the object,
// reloads the standard user defaults from there, and restores everything afterwards.
class TempHome {
public:
    TempHome()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vexo-home-XXXXXX").string();
        m_root = ::mkdtemp(pattern.data());
        const std::map<std::string, std::string> folders {
            { "HOME", m_root },
            { "XDG_DATA_HOME", m_root + "/data" },
            { "XDG_CONFIG_HOME", m_root + "/config" },
            { "XDG_CACHE_HOME", m_root + "/cache" },
            { "XDG_RUNTIME_DIR", m_root + "/run" },
        };
        for (const auto& [name, value] : folders) {
            const char* old = std::getenv(name.c_str());
            m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
            std::filesystem::create_directories(value);
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        ::chmod((m_root + "/run").c_str(), 0700);
        kit::UserDefaults::reloadStandard();
    }

    ~TempHome()
    {
        for (const auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        std::error_code error;
        std::filesystem::remove_all(m_root, error);
        kit::UserDefaults::reloadStandard();
    }

    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& root() const { return m_root; }
    std::string dataHome() const { return m_root + "/data"; }
    // The app's home folder (what the app calls its home directory).
    std::string appHome() const { return m_root + "/data/vexo"; }

private:
    std::string m_root;
    std::map<std::string, std::optional<std::string>> m_saved;
};

}

/*
 * Resolves the app's data, config, cache, temporary and group folders from the XDG variables and
 * the user's home, creating each on request; the temporary folder alone is checked for ownership,
 * type and mode.
 */
#include "kit/foundation/AppPaths.h"

#include "kit/foundation/Bundle.h"
#include "kit/foundation/FileManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace kit {

namespace {

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string userHome()
{
    auto home = environment("HOME");
    // With HOME unset or empty, the root folder stands in as the home.
    return home.empty() ? std::string("/") : home;
}

std::string baseDirectory(const char* variable, const char* fallback)
{
    auto value = environment(variable);
    // Only an absolute value counts; a relative or empty variable falls back to the home-based
    // default, e.g. XDG_CACHE_HOME="cache" gives <home>/.cache.
    if (!value.empty() && value.front() == '/')
        return value;
    return appendingPathComponent(userHome(), fallback);
}

std::string applicationFolderName()
{
    return Bundle::main().executableName();
}

std::string ensured(std::string path, unsigned mode)
{
    FileManager::defaultManager().createDirectory(path, true, mode);
    return path;
}

// Makes `path` a folder owned by us with mode 0700, refusing links and foreign folders.
bool ensurePrivateDirectory(const std::string& path)
{
    FileManager::defaultManager().createDirectory(path, true, 0700);
    struct stat info {};
    // lstat does not follow a final symbolic link, so a link at the path is not a directory here
    // and is refused, as is a folder owned by another user.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return false;
    // A folder that is ours but has other permission bits is narrowed to 0700 rather than refused.
    if ((info.st_mode & 0777) != 0700 && ::chmod(path.c_str(), 0700) != 0)
        return false;
    return true;
}

}

std::string AppPaths::homeDirectory()
{
    return ensured(appendingPathComponent(baseDirectory("XDG_DATA_HOME", ".local/share"), applicationFolderName()), 0700);
}

std::string AppPaths::configDirectory()
{
    return ensured(appendingPathComponent(baseDirectory("XDG_CONFIG_HOME", ".config"), applicationFolderName()), 0700);
}

std::string AppPaths::cacheDirectory()
{
    return ensured(appendingPathComponent(baseDirectory("XDG_CACHE_HOME", ".cache"), applicationFolderName()), 0700);
}

std::string AppPaths::temporaryDirectory()
{
    std::string base;
    const auto runtime = environment("XDG_RUNTIME_DIR");
    bool isDirectory = false;
    if (!runtime.empty() && runtime.front() == '/' && FileManager::defaultManager().fileExists(runtime, &isDirectory) && isDirectory)
        base = runtime;
    else
        base = baseDirectory("XDG_CACHE_HOME", ".cache");
    const auto app = appendingPathComponent(base, applicationFolderName());
    const auto temporary = appendingPathComponent(app, "tmp");
    // The app folder is checked as well as tmp, so neither level may be a link or foreign; on any
    // failure the caller gets empty text.
    if (!ensurePrivateDirectory(app) || !ensurePrivateDirectory(temporary))
        return {};
    return temporary + "/";
}

std::optional<std::string> AppPaths::containerForApplicationGroup(const std::string& identifier)
{
    if (identifier.empty() || identifier == "." || identifier == ".." || identifier.find('/') != std::string::npos || identifier.find('\0') != std::string::npos)
        return std::nullopt;
    return ensured(appendingPathComponent(appendingPathComponent(homeDirectory(), "group"), identifier), 0700) + "/";
}

}

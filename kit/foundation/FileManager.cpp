#include "kit/foundation/FileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <random>

namespace kit {

namespace {

// Closes a file descriptor when it goes out of scope.
struct ClosingDescriptor {
    int fd;
    ~ClosingDescriptor() { ::close(fd); }
};

// Renames `from` to `to` unless something (a dangling link too) is at `to`. Where the file
// system cannot refuse to replace within a rename (renameat2's RENAME_NOREPLACE answers EINVAL
// on NFS, 9p, CephFS, FUSE mounts and some ZFS setups, ENOSYS without the system call), a
// file gets a hard link under the new name, which fails when the name is taken, and then
// loses its old name. Folders have no such fallback.
bool renameWithoutReplacing(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0 || S_ISDIR(info.st_mode))
        return false;
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0)
        return false;
    if (::unlink(from.c_str()) != 0) {
        // Moved means gone from the old name: take the new one back rather than leave two.
        ::unlink(to.c_str());
        return false;
    }
    return true;
}

}

FileManager& FileManager::defaultManager()
{
    static FileManager manager;
    return manager;
}

bool FileManager::fileExists(const std::string& path, bool* isDirectory) const
{
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0)
        return false;
    if (isDirectory)
        *isDirectory = S_ISDIR(info.st_mode);
    return true;
}

std::optional<std::vector<std::string>> FileManager::contentsOfDirectory(const std::string& path) const
{
    DIR* directory = ::opendir(path.c_str());
    if (!directory)
        return std::nullopt;
    std::vector<std::string> names;
    while (auto* entry = ::readdir(directory)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        names.emplace_back(name);
    }
    ::closedir(directory);
    return names;
}

bool FileManager::createDirectory(const std::string& path, bool withIntermediateDirectories, unsigned mode) const
{
    if (path.empty())
        return false;
    if (!withIntermediateDirectories)
        return ::mkdir(path.c_str(), mode) == 0;
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error)
        return false;
    bool isDirectory = false;
    return fileExists(path, &isDirectory) && isDirectory;
}

bool FileManager::removeItem(const std::string& path) const
{
    // "link/" names what the link points to; the item to remove is the link itself.
    std::string item = path;
    while (item.size() > 1 && item.back() == '/')
        item.pop_back();
    if (item.empty() || item == "/")
        return false;
    std::error_code error;
    const auto status = std::filesystem::symlink_status(item, error);
    if (error || !std::filesystem::exists(status))
        return false;
    std::filesystem::remove_all(item, error);
    return !error;
}

bool FileManager::moveItem(const std::string& from, const std::string& to) const
{
    return renameWithoutReplacing(from, to);
}

std::optional<std::vector<uint8_t>> FileManager::contentsAtPath(const std::string& path, size_t maximumBytes) const
{
    // Not blocking, so that opening a FIFO returns at once; it is refused just below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    // Closed however this returns, also when a buffer cannot be allocated.
    const ClosingDescriptor closing { fd };
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) > maximumBytes)
        return std::nullopt;
    std::vector<uint8_t> data;
    data.reserve(static_cast<size_t>(info.st_size));
    uint8_t buffer[65536];
    while (true) {
        const auto got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        // A file that grows while it is read is held to the same limit.
        if (static_cast<size_t>(got) > maximumBytes - data.size())
            return std::nullopt;
        data.insert(data.end(), buffer, buffer + got);
    }
    return data;
}

bool FileManager::writeAtomically(const std::string& path, const std::vector<uint8_t>& data, unsigned mode) const
{
    return writeAtomically(path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), mode);
}

bool FileManager::writeAtomically(const std::string& path, std::string_view data, unsigned mode) const
{
    return writeThroughTemporaryFile(path, data, mode, false);
}

bool FileManager::createFileAtomically(const std::string& path, const std::vector<uint8_t>& data, unsigned mode) const
{
    return writeThroughTemporaryFile(path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), mode, true);
}

bool FileManager::writeThroughTemporaryFile(const std::string& path, std::string_view data, unsigned mode, bool keepExisting) const
{
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string temporary = path + ".tmp-XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, mode) == 0;
    size_t written = 0;
    while (ok && written < data.size()) {
        const auto result = ::write(fd, data.data() + written, data.size() - written);
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0)
            ok = false;
        else
            written += static_cast<size_t>(result);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok && keepExisting)
        ok = renameWithoutReplacing(temporary, path);
    else if (ok)
        ok = ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    const int folderFD = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFD >= 0) {
        ::fsync(folderFD);
        ::close(folderFD);
    }
    return true;
}

bool FileManager::isTemporaryFileName(std::string_view name)
{
    constexpr std::string_view marker = ".tmp-";
    constexpr size_t uniqueLength = 6;
    if (name.size() <= marker.size() + uniqueLength)
        return false;
    const auto unique = name.substr(name.size() - uniqueLength);
    return name.substr(name.size() - uniqueLength - marker.size(), marker.size()) == marker
        && std::all_of(unique.begin(), unique.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

std::string appendingPathComponent(std::string_view folder, std::string_view component)
{
    std::string path(folder);
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    while (!component.empty() && component.front() == '/')
        component.remove_prefix(1);
    if (path.empty())
        return std::string(component);
    if (path != "/")
        path.push_back('/');
    path += component;
    return path;
}

}

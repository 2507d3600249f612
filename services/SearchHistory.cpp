#include "services/SearchHistory.h"

#include "kit/foundation/AppPaths.h"
#include "kit/foundation/Assertions.h"
#include "kit/foundation/Date.h"
#include "kit/foundation/FileManager.h"
#include "kit/foundation/RunLoop.h"
#include "kit/graphics/Image.h"
#include "services/Image.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>

namespace vexo {

namespace {

constexpr std::string_view extension = ".jpg";

// Whether anything, a dangling symbolic link included, is at `path`.
bool somethingAt(const std::string& path)
{
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// Removes the temporary files that saves cut short by a crash left in the folder: plain files
// whose last change is older than any save takes, so a save still under way (in another
// process) keeps its own.
void removeStaleTemporaryFiles(const std::string& folder)
{
    const auto names = kit::FileManager::defaultManager().contentsOfDirectory(folder);
    if (!names)
        return;
    const auto now = std::chrono::system_clock::now();
    for (const auto& name : *names) {
        if (!SearchHistory::isTemporaryName(name))
            continue;
        const std::string path = folder + name;
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        const auto changed = std::chrono::system_clock::time_point(std::chrono::seconds(info.st_mtim.tv_sec));
        if (now - changed > std::chrono::duration<double>(SearchHistory::staleTemporaryFileSeconds))
            ::unlink(path.c_str());
    }
}

}

std::string SearchHistory::folderPath()
{
    return kit::appendingPathComponent(kit::AppPaths::homeDirectory(), "Documents/SearchHistory/");
}

std::optional<std::string> SearchHistory::fileName(double timeStamp)
{
    if (!std::isfinite(timeStamp))
        return std::nullopt;
    // Fixed notation without a precision is the shortest text that reads back as the same double.
    char buffer[std::numeric_limits<double>::max_exponent10 + std::numeric_limits<double>::max_digits10 + 8];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, timeStamp, std::chars_format::fixed);
    if (error != std::errc())
        return std::nullopt;
    std::string name(buffer, end);
    if (name.find('.') == std::string::npos)
        name += ".0";
    name += extension;
    return name;
}

std::optional<double> SearchHistory::timeStamp(std::string_view fileName)
{
    if (!fileName.ends_with(extension))
        return std::nullopt;
    const auto number = fileName.substr(0, fileName.size() - extension.size());
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (number.empty() || error != std::errc() || end != number.data() + number.size())
        return std::nullopt;
    return value;
}

bool SearchHistory::isEntryName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool SearchHistory::isTemporaryName(std::string_view name)
{
    return kit::FileManager::isTemporaryFileName(name);
}

void saveToSearchHistory(const std::shared_ptr<kit::Image>& image, const std::optional<std::string>& existingFileName)
{
    ASSERT(kit::isMainThread());
    auto& files = kit::FileManager::defaultManager();
    const auto jpeg = image ? image->jpegData(1.0) : std::nullopt;

    const std::string folder = SearchHistory::folderPath();
    if (!files.fileExists(folder))
        files.createDirectory(folder, true);
    else
        removeStaleTemporaryFiles(folder);

    double time = kit::Date::now().timeIntervalSince1970;
    if (!jpeg)
        return;
    if (existingFileName && !SearchHistory::isEntryName(*existingFileName))
        return;

    const std::optional<std::string> existingPath = existingFileName ? std::optional(folder + *existingFileName) : std::nullopt;
    for (int step = 0; step < SearchHistory::maximumNameSteps; ++step, time = std::nextafter(time, std::numeric_limits<double>::infinity())) {
        const auto name = SearchHistory::fileName(time);
        if (!name)
            return;
        const std::string path = folder + *name;
        // Both the move and the write refuse to replace what is there; a name that is taken
        // sends us on to the next larger time, any other failure ends the save.
        const bool done = existingPath ? files.moveItem(*existingPath, path) : files.createFileAtomically(path, *jpeg);
        if (done) {
            Image::shared().setSavedFileName(*name);
            return;
        }
        if (!somethingAt(path))
            return;
    }
}

}

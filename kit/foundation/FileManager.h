#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

// File-system operations the app needs, reporting failure as a value.
class FileManager {
public:
    static FileManager& defaultManager();

    bool fileExists(const std::string& path, bool* isDirectory = nullptr) const;
    // Entry names in the file system's own listing order, without "." and "..".
    std::optional<std::vector<std::string>> contentsOfDirectory(const std::string& path) const;
    // Creates the folder (and, when asked, its missing parents). Succeeds when it already exists
    // as a folder and intermediates were asked for.
    bool createDirectory(const std::string& path, bool withIntermediateDirectories, unsigned mode = 0755) const;
    // Removes a file, or a folder with everything in it. Symbolic links are removed, never
    // followed, also when the path is written with a trailing "/". Fails when nothing is there.
    bool removeItem(const std::string& path) const;
    // Moves a file or folder; fails when the destination already exists. On a file system that
    // cannot refuse to replace within a rename, a file is moved by a hard link and an unlink
    // instead (a folder is then not moved).
    bool moveItem(const std::string& from, const std::string& to) const;
    // The bytes of a regular file (a link to one is followed); nothing for anything else (a
    // FIFO or a device is refused without blocking), or for a file of more than `maximumBytes`.
    std::optional<std::vector<uint8_t>> contentsAtPath(const std::string& path, size_t maximumBytes = SIZE_MAX) const;
    // Writes through a temporary file in the same folder ("<name>.tmp-XXXXXX", see
    // isTemporaryFileName), flushed to disk, then renamed over the destination, so readers see
    // either the old or the new content. A crash can leave the temporary file behind.
    bool writeAtomically(const std::string& path, const std::vector<uint8_t>& data, unsigned mode = 0644) const;
    bool writeAtomically(const std::string& path, std::string_view data, unsigned mode = 0644) const;
    // Like writeAtomically, but never replaces: fails, leaving what is there untouched, when
    // anything (a file, a folder, a symbolic link) already exists at the path.
    bool createFileAtomically(const std::string& path, const std::vector<uint8_t>& data, unsigned mode = 0644) const;

    // Whether `name` has the form of the temporary file of a write: something, then ".tmp-"
    // and six letters or digits.
    static bool isTemporaryFileName(std::string_view name);

private:
    bool writeThroughTemporaryFile(const std::string& path, std::string_view data, unsigned mode, bool keepExisting) const;
};

// Appends a component to a folder path with exactly one "/" between them.
std::string appendingPathComponent(std::string_view folder, std::string_view component);

}

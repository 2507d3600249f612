#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kit {
class Image;
}

namespace vexo {

// The search-history folder: one JPEG file per searched picture, named by the time of the
// picture's latest search. There is no index; the folder's entries are the history.
class SearchHistory {
public:
    // Bounds the search for a free name when saves land on names already taken.
    static constexpr int maximumNameSteps = 1024;

    // <app home>/Documents/SearchHistory/, with the trailing slash. An entry's path is this
    // folder followed directly by its file name. The one place that knows where the folder is.
    static std::string folderPath();
    // The entry name for a time in seconds since 1970: the shortest decimal that reads back as
    // the same double, without exponent, with at least one digit after the point, then ".jpg"
    // ("1700000000.0.jpg", "1700000000.25.jpg"). Absent for a time that is not finite.
    static std::optional<std::string> fileName(double timeStamp);
    // The time a name stands for: the name without ".jpg", read as a double. Absent when the
    // name does not end in ".jpg" or the rest is not wholly a number.
    static std::optional<double> timeStamp(std::string_view fileName);
    // Whether `name` names something inside the folder: not empty, not "." or "..", and
    // without "/" or a NUL byte.
    static bool isEntryName(std::string_view name);
    // Whether `name` is the temporary file of a save under way, or of one a crash cut short:
    // never an entry.
    static bool isTemporaryName(std::string_view name);
    // A temporary file older than this is left over from a save that never finished, and the
    // next save removes it. Far longer than any save takes.
    static constexpr double staleTemporaryFileSeconds = 3600;
};

// Saves the searched picture (unscaled, JPEG at quality 1.0) under a name made from the current
// time, or, when `existingFileName` names the picture's entry already, moves that file to the
// new name without writing it again. On success the record's savedFileName holds the new name;
// every failure is silent and leaves the record as it was. When the name is taken (two saves in
// one clock tick), the next larger time that is free is used, so no entry is overwritten.
// Temporary files of earlier saves that a crash left behind are removed first. Main thread only.
void saveToSearchHistory(const std::shared_ptr<kit::Image>& image, const std::optional<std::string>& existingFileName);

}

#pragma once

#include <any>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vexo {

// The preferences the backend's status reply sets, kept in memory for the process, and the
// two operations through which the app writes its user defaults.
//
// User-defaults keys (standard defaults; an absent integer reads 0, an absent Boolean false):
//   "default_engine"       integer 0...3, index of the engine shown first       default 0
//   "should_show_preview"  Boolean, open the preview after an upload            true in effect
//   "is_history_enabled"   Boolean, save searched pictures to the history        true in effect
//   "number_of_searches"   integer, result screens shown                         0
//   "number_of_launches"   integer, root screens loaded                          0
//   "asked_for_review"     Boolean, a store review was asked for                 false
class UserPreference {
public:
    static UserPreference& shared();

    // Read and written on the main thread only.
    bool showAds { false };
    std::string appURL;
    std::string appShareURL;

    // Adds one to the integer under `key` and synchronises. At the largest value the count
    // stays there instead of wrapping to a negative number.
    static void incrementCounter(std::string_view key);
    // Stores a Boolean, a text, an integer or a date, tested in that order; a value of any
    // other type stores nothing. Synchronises in every case.
    static void save(std::string_view key, const std::any& value);
    // The stored "default_engine" when it is a position in searchEngines; absent when the key
    // is missing or holds anything else.
    static std::optional<size_t> defaultEngineIndex();

private:
    UserPreference();
};

}

#pragma once

#include <optional>
#include <string>

namespace kit {

// Where the app keeps its things on Linux, following the XDG base directories. Every
// function reads the environment when called, so a test can point them at a temporary home.
// The folders are named for the main bundle's executable ("vexo" below).
class AppPaths {
public:
    // The application home: $XDG_DATA_HOME/vexo (default ~/.local/share/vexo). Created if missing.
    static std::string homeDirectory();
    // $XDG_CONFIG_HOME/vexo (default ~/.config/vexo). Created if missing.
    static std::string configDirectory();
    // The application's cache: $XDG_CACHE_HOME/vexo (default ~/.cache/vexo). Created if missing.
    static std::string cacheDirectory();
    // A temporary folder private to the app, mode 0700, ending in "/":
    // $XDG_RUNTIME_DIR/vexo/tmp/ when that runtime folder exists, else $XDG_CACHE_HOME/vexo/tmp/.
    // Never a shared folder: the app deletes everything in it. Refuses (empty text) a path that
    // is a symbolic link or belongs to someone else.
    static std::string temporaryDirectory();
    // The shared container of an application group: <home>/group/<identifier>/. Absent for an
    // identifier that is empty or could leave that folder ("/", "..").
    static std::optional<std::string> containerForApplicationGroup(const std::string& identifier);
};

}

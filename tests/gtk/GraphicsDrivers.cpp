#include "tests/gtk/GraphicsDrivers.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::test {

namespace {

// The folders Mesa loads DRI drivers from: LIBGL_DRIVERS_PATH when set, the folder the
// build found through pkg-config, and the "dri" folder beside the C library (the multiarch
// folder on Debian, with and without the /usr prefix).
std::vector<std::filesystem::path> driverFolders()
{
    std::vector<std::filesystem::path> folders;
    if (const char* path = std::getenv("LIBGL_DRIVERS_PATH")) {
        std::string_view rest(path);
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            folders.emplace_back(rest.substr(0, colon));
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
#ifdef VEXO_DRI_DRIVER_DIR
    folders.emplace_back(VEXO_DRI_DRIVER_DIR);
#endif
    Dl_info info {};
    if (dladdr(reinterpret_cast<void*>(&std::malloc), &info) && info.dli_fname) {
        const auto libraryFolder = std::filesystem::path(info.dli_fname).parent_path();
        folders.push_back(libraryFolder / "dri");
        if (!libraryFolder.string().starts_with("/usr/"))
            folders.push_back(std::filesystem::path("/usr") / libraryFolder.relative_path() / "dri");
    }
    return folders;
}

bool isDriverModule(std::string_view path)
{
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return path.find("/dri/") != std::string_view::npos || name.starts_with("libdrm")
        || name.starts_with("libgallium") || name.starts_with("libglapi");
}

void keepLoaded(const char* path)
{
    // RTLD_NODELETE makes every later dlclose of the module (and so of what it depends on)
    // leave it mapped. The handle is deliberately never closed.
    dlopen(path, RTLD_NOW | RTLD_NODELETE);
}

}

void keepGraphicsDriversLoaded()
{
    // The software driver the tests draw with under Xvfb. Mesa installs its drivers as links
    // to one file, and the dynamic loader maps a file once, so whichever name Mesa opens
    // later finds this copy.
    std::error_code error;
    for (const auto& folder : driverFolders()) {
        const auto driver = folder / "swrast_dri.so";
        if (std::filesystem::exists(driver, error)) {
            keepLoaded(driver.c_str());
            break;
        }
    }
    // Whatever driver modules are loaded by now, whichever folder they came from.
    std::vector<std::string> loaded;
    dl_iterate_phdr([](dl_phdr_info* info, size_t, void* data) {
        if (info->dlpi_name && isDriverModule(info->dlpi_name))
            static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
        return 0;
    }, &loaded);
    for (const auto& path : loaded)
        dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}

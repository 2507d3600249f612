/*
 * Turns symbol names into images from an icon theme on disk. A fixed table maps each symbol name
 * to a theme icon name. The icon is then looked up under "<n>x<n>/<category>/" in a theme folder,
 * which can be overridden by an environment variable. Lookups are cached, both hits and misses,
 * under one mutex. image picks the theme size nearest the pixel size the screen needs, falls back
 * to other sizes, and rescales the icon into a square of exactly that many pixels, tagged with the
 * screen scale.
 */
#include "kit/ui/SystemSymbols.h"

#include "kit/foundation/FileManager.h"
#include "kit/graphics/Image.h"
#include "kit/ui/Application.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>

namespace kit {

namespace {

const std::map<std::string, std::string, std::less<>>& table()
{
    // The transparent comparator lets find take a string_view without building a std::string.
    // Several symbol names share one icon.
    static const std::map<std::string, std::string, std::less<>> symbols {
        { "camera", "camera-photo-symbolic" },
        { "camera.fill", "camera-photo-symbolic" },
        { "photo", "image-x-generic-symbolic" },
        { "photo.fill", "image-x-generic-symbolic" },
        { "photo.on.rectangle", "image-x-generic-symbolic" },
        { "photo.fill.on.rectangle.fill", "image-x-generic-symbolic" },
        { "link", "insert-link-symbolic" },
        { "folder", "folder-symbolic" },
        { "doc.on.clipboard", "edit-paste-symbolic" },
        { "doc.on.doc", "edit-copy-symbolic" },
        { "gearshape", "emblem-system-symbolic" },
        { "gear", "emblem-system-symbolic" },
        { "clock", "document-open-recent-symbolic" },
        { "clock.arrow.circlepath", "document-open-recent-symbolic" },
        { "square.and.arrow.up", "send-to-symbolic" },
        { "xmark", "window-close-symbolic" },
        { "chevron.left", "go-previous-symbolic" },
        { "chevron.right", "go-next-symbolic" },
        { "arrow.clockwise", "view-refresh-symbolic" },
        { "safari", "web-browser-symbolic" },
        { "trash", "user-trash-symbolic" },
        { "magnifyingglass", "system-search-symbolic" },
        { "crop", "edit-cut-symbolic" },
        { "house", "go-home-symbolic" },
        { "star", "starred-symbolic" },
        { "envelope", "mail-unread-symbolic" },
        { "info.circle", "dialog-information-symbolic" },
        { "doc.text", "text-x-generic-symbolic" },
        { "hand.raised", "security-medium-symbolic" },
        { "checkmark", "object-select-symbolic" },
        { "magnifyingglass.circle", "system-search-symbolic" },
        { "doc.viewfinder", "document-print-preview-symbolic" },
        { "paintbrush", "edit-clear-all-symbolic" },
        { "clock.badge.exclamationmark", "dialog-warning-symbolic" },
        { "highlighter", "document-edit-symbolic" },
        { "pencil.and.outline", "accessories-text-editor-symbolic" },
        { "person.crop.circle", "avatar-default-symbolic" },
    };
    return symbols;
}

std::string themeFolder()
{
    // An empty value counts as unset.
    if (const char* overridden = std::getenv("VEXO_ICON_THEME_DIR"); overridden && *overridden)
        return overridden;
    return "/usr/share/icons/Adwaita";
}

// Finds "<size>x<size>/<category>/<icon>.symbolic.png" in the theme.
std::optional<std::string> findIcon(const std::string& icon, int size)
{
    static std::mutex mutex;
    static std::map<std::pair<std::string, int>, std::optional<std::string>> cache;
    // The lock is held through the file system search, so concurrent callers asking for the same
    // icon search only once.
    std::lock_guard lock(mutex);
    const auto key = std::make_pair(icon, size);
    // Misses are cached too, so an icon that was not found is never searched again in this
    // process, even if the theme changes.
    if (auto it = cache.find(key); it != cache.end())
        return it->second;
    auto& files = FileManager::defaultManager();
    const auto sizeFolder = themeFolder() + "/" + std::to_string(size) + "x" + std::to_string(size);
    std::optional<std::string> found;
    // If the size folder cannot be listed, the empty result is still cached.
    if (auto categories = files.contentsOfDirectory(sizeFolder)) {
        // The first category in listing order that holds the file wins.
        for (const auto& category : *categories) {
            const auto path = sizeFolder + "/" + category + "/" + icon + ".symbolic.png";
            if (files.fileExists(path)) {
                found = path;
                break;
            }
        }
    }
    cache[key] = found;
    return found;
}

}

std::optional<std::string> SystemSymbols::iconName(std::string_view symbolName)
{
    const auto it = table().find(symbolName);
    if (it == table().end())
        return std::nullopt;
    return it->second;
}

std::shared_ptr<Image> SystemSymbols::image(std::string_view symbolName, double pointSize)
{
    const auto icon = iconName(symbolName);
    if (!icon)
        return nullptr;
    // Load the icon at the pixels the screen has for the size: crisp on high-density screens.
    auto& application = Application::shared();
    // A backend scale below 1 is raised to 1, and without a backend the scale is 1.
    const double scale = application.hasBackend() ? std::max(1.0, application.backend().deviceScale()) : 1.0;
    const double pixels = pointSize * scale;
    static const int sizes[] = { 16, 24, 32, 48, 64, 96 };
    // Nearest theme size wins, and a tie keeps the smaller size because the comparison is strict.
    // For example, 17 points at scale 2 gives 34 pixels, and 32 is 2 away while 48 is 14 away, so
    // 32 is chosen.
    int best = sizes[0];
    for (int size : sizes) {
        if (std::abs(size - pixels) < std::abs(best - pixels))
            best = size;
    }
    // Prefer the nearest size, then any size the theme has.
    for (int size : { best, 24, 16, 32, 48 }) {
        auto path = findIcon(*icon, size);
        auto image = path ? Image::fromFile(*path) : nullptr;
        // The icon is scaled to exactly pixels by pixels, whichever size was found.
        auto drawn = image ? image->drawnInto({ pixels, pixels }) : nullptr;
        if (!drawn)
            continue;
        if (scale == 1.0)
            return drawn;
        // The copied bitmap is tagged with the scale, so 34 pixels at scale 2 draw as 17 points.
        return Image::fromBitmap(Bitmap(*drawn->bitmap()), scale);
    }
    return nullptr;
}

}

/*
 * Reads a bundle's asset description once and answers colour and picture lookups from it.
 * forBundle keeps one catalogue per resource path for the life of the process. The constructor
 * reads Assets.json into a name-to-colour map and a name-to-file map, and each picture is loaded
 * from its file on first request and then cached.
 */
#include "kit/ui/AssetCatalog.h"

#include "kit/foundation/Bundle.h"
#include "kit/foundation/FileManager.h"
#include "kit/foundation/JSON.h"
#include "kit/graphics/Image.h"

namespace kit {

AssetCatalog& AssetCatalog::forBundle(const Bundle& bundle)
{
    // The mutex guards the map of catalogues. Catalogues are never removed, so the references
    // returned stay valid.
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<AssetCatalog>> catalogs;
    std::lock_guard lock(mutex);
    auto& catalog = catalogs[bundle.resourcePath()];
    if (!catalog)
        catalog.reset(new AssetCatalog(appendingPathComponent(bundle.resourcePath(), "Assets")));
    return *catalog;
}

AssetCatalog::AssetCatalog(std::string folder)
    : m_folder(std::move(folder))
{
    const auto data = FileManager::defaultManager().contentsAtPath(appendingPathComponent(m_folder, "Assets.json"));
    // A missing or malformed description leaves an empty catalogue, in which every lookup finds
    // nothing.
    if (!data)
        return;
    const auto description = json::parse(std::span<const uint8_t>(*data));
    if (!description || !description->is_object())
        return;
    if (const auto colors = description->find("colors"); colors != description->end() && colors->is_object()) {
        for (const auto& [name, value] : colors->items()) {
            if (value.is_string()) {
                // Values that are not strings, or not valid hex colours, are skipped one at a
                // time.
                if (auto color = Color::fromHex(value.get<std::string>()))
                    m_colors.emplace(name, *color);
            }
        }
    }
    if (const auto images = description->find("images"); images != description->end() && images->is_object()) {
        for (const auto& [name, value] : images->items()) {
            // File names containing ".." are not recorded, so every picture path stays under
            // m_folder.
            if (value.is_string() && value.get<std::string>().find("..") == std::string::npos)
                m_imageFiles.emplace(name, value.get<std::string>());
        }
    }
}

std::optional<Color> AssetCatalog::colorNamed(const std::string& name) const
{
    // There is no lock here: m_colors is written only in the constructor.
    const auto it = m_colors.find(name);
    if (it == m_colors.end())
        return std::nullopt;
    return it->second;
}

std::shared_ptr<Image> AssetCatalog::imageNamed(const std::string& name) const
{
    // The lock covers the cache check, the load and the store, so two threads asking for the same
    // name load the file once.
    std::lock_guard lock(m_mutex);
    if (auto cached = m_images.find(name); cached != m_images.end())
        return cached->second;
    const auto file = m_imageFiles.find(name);
    if (file == m_imageFiles.end())
        return nullptr;
    auto image = Image::fromFile(appendingPathComponent(m_folder, file->second));
    // The result is cached even when loading failed, so a failing file is read once and later
    // calls get null.
    m_images[name] = image;
    return image;
}

std::optional<Color> colorNamed(const std::string& name)
{
    return colorNamed(name, Bundle::main());
}

std::optional<Color> colorNamed(const std::string& name, const Bundle& bundle)
{
    return AssetCatalog::forBundle(bundle).colorNamed(name);
}

}

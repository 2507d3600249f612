#pragma once

#include "kit/graphics/Color.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kit {

class Bundle;
class Image;

// The asset catalogue of a bundle: "Assets/Assets.json" in its resources, naming colours
// ({"colors": {"AccentColor": "#RRGGBB"}}) and pictures ({"images": {"Name": "file.png"}},
// files beside it).
class AssetCatalog {
public:
    static AssetCatalog& forBundle(const Bundle& bundle);

    std::optional<Color> colorNamed(const std::string& name) const;
    std::shared_ptr<Image> imageNamed(const std::string& name) const;

private:
    explicit AssetCatalog(std::string folder);

    std::string m_folder;
    std::map<std::string, Color> m_colors;
    std::map<std::string, std::string> m_imageFiles;
    mutable std::mutex m_mutex;
    mutable std::map<std::string, std::shared_ptr<Image>> m_images;
};

// The colour asset `name` of the main bundle, as the platform's named colours are found.
std::optional<Color> colorNamed(const std::string& name);
std::optional<Color> colorNamed(const std::string& name, const Bundle& bundle);

}

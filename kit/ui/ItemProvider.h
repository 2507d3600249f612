#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kit {

class Image;

// A picked item whose content loads on demand, off the main thread.
class ItemProvider {
public:
    explicit ItemProvider(std::string path)
        : m_path(std::move(path))
    {
    }

    const std::string& path() const { return m_path; }
    // Loads the item as a picture on a background queue, through the PictureReader (its size
    // cap and pixel budget); the completion runs there with the picture, or with none and an
    // error text when the item is not one.
    void loadImage(std::function<void(std::shared_ptr<Image>, std::optional<std::string> error)> completion) const;

private:
    std::string m_path;
};

}

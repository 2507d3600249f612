/*
 * Holds every outside picture to one byte cap before decoding and provides the shared serial queue
 * such pictures are read on.
 */
#include "kit/ui/PictureReader.h"

#include "kit/foundation/FileManager.h"
#include "kit/graphics/Image.h"

#include <new>

namespace kit {

std::shared_ptr<Image> PictureReader::imageAtPath(const std::string& path)
{
    try {
        auto data = FileManager::defaultManager().contentsAtPath(path, maximumBytes);
        return data ? Image::fromData(std::move(*data)) : nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::shared_ptr<Image> PictureReader::imageFromData(std::vector<uint8_t> data)
{
    if (data.size() > maximumBytes)
        return nullptr;
    return Image::fromData(std::move(data));
}

DispatchQueue& PictureReader::queue()
{
    // Created once on first use and shared by every caller afterwards.
    static auto queue = DispatchQueue::makeSerial("kit.picture-reader");
    return *queue;
}

}

/*
 * Reads a provider's file as a picture on the PictureReader queue and passes either the picture or
 * an error text to the completion, on that queue.
 */
#include "kit/ui/ItemProvider.h"

#include "kit/graphics/Image.h"
#include "kit/ui/PictureReader.h"

namespace kit {

void ItemProvider::loadImage(std::function<void(std::shared_ptr<Image>, std::optional<std::string> error)> completion) const
{
    // The path is copied into the task, so the load does not rely on the provider outliving it.
    PictureReader::queue().async([path = m_path, completion = std::move(completion)] {
        auto image = PictureReader::imageAtPath(path);
        if (image)
            completion(std::move(image), std::nullopt);
        else
            completion(nullptr, "The item is not a readable picture.");
    });
}

}

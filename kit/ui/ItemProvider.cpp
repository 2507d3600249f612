#include "kit/ui/ItemProvider.h"

#include "kit/foundation/DispatchQueue.h"
#include "kit/graphics/Image.h"

namespace kit {

namespace {

DispatchQueue& loadingQueue()
{
    static auto queue = DispatchQueue::makeSerial("kit.item-provider");
    return *queue;
}

}

void ItemProvider::loadImage(std::function<void(std::shared_ptr<Image>, std::optional<std::string> error)> completion) const
{
    loadingQueue().async([path = m_path, completion = std::move(completion)] {
        auto image = Image::fromFile(path);
        if (image)
            completion(std::move(image), std::nullopt);
        else
            completion(nullptr, "The item is not a readable picture.");
    });
}

}

/*
 * install replaces the one stored WebLayer and installed returns a shared copy of it, both while
 * holding one mutex.
 */
#include "screens/main/WebLayer.h"

#include <mutex>

namespace vexo {

namespace {

std::mutex& layerMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<WebLayer>& layerSlot()
{
    static std::shared_ptr<WebLayer> layer;
    return layer;
}

}

void WebLayer::install(std::shared_ptr<WebLayer> layer)
{
    std::lock_guard lock(layerMutex());
    layerSlot() = std::move(layer);
}

std::shared_ptr<WebLayer> WebLayer::installed()
{
    std::lock_guard lock(layerMutex());
    return layerSlot();
}

}

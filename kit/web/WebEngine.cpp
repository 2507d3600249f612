/*
 * Chooses the engine each web view gets: the installed factory when one is set, otherwise the
 * headless URL-session engine.
 */
#include "kit/web/WebEngine.h"

#include "kit/web/HeadlessWebEngine.h"

namespace kit {

namespace {

WebEngine::Factory& installedFactory()
{
    static WebEngine::Factory factory;
    return factory;
}

}

void WebEngine::setFactory(Factory factory)
{
    installedFactory() = std::move(factory);
}

std::unique_ptr<WebEngine> WebEngine::make(const Parameters& parameters)
{
    if (!installedFactory())
        return std::make_unique<HeadlessWebEngine>(parameters);
    return installedFactory()(parameters);
}

}

/*
 * A process-wide registry, built on first use, from view type names to host factories. A second
 * registration under one name replaces the first, and makeHost gives null when the name is missing
 * or its factory is empty.
 */
#include "kit/gtk/NativeHostRegistry.h"

#include "kit/ui/View.h"

#include <map>

namespace kit::gtk {

namespace {

std::map<std::string, NativeHostRegistry::Factory>& factories()
{
    static std::map<std::string, NativeHostRegistry::Factory> registered;
    return registered;
}

}

void NativeHostRegistry::registerFactory(const std::string& typeName, Factory factory)
{
    factories()[typeName] = std::move(factory);
}

std::unique_ptr<NativeHost> NativeHostRegistry::makeHost(View& view)
{
    const auto it = factories().find(view.typeName());
    if (it == factories().end() || !it->second)
        return nullptr;
    return it->second(view);
}

bool NativeHostRegistry::hostsType(const std::string& typeName)
{
    // An entry whose factory is empty still counts here, though makeHost makes nothing from it.
    return factories().count(typeName) != 0;
}

}

#pragma once

#include "kit/gtk/NativeHost.h"

#include <functional>
#include <memory>
#include <string>

namespace kit::gtk {

// Which kit view types are shown by a native widget, by the views' typeName(). A kit view
// class that is hosted natively registers its factory here once ("TextField" and "WebView"
// are registered by the GTK backend itself).
class NativeHostRegistry {
public:
    using Factory = std::function<std::unique_ptr<NativeHost>(View& view)>;

    static void registerFactory(const std::string& typeName, Factory factory);
    // A host for the view, or null when its type is drawn by the painter alone.
    static std::unique_ptr<NativeHost> makeHost(View& view);
    static bool hostsType(const std::string& typeName);
};

}

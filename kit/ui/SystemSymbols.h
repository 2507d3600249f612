#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kit {

class Image;

// The platform's system symbol names mapped onto icons of the Adwaita icon theme, the one
// table of such icons in the kit.
class SystemSymbols {
public:
    // The icon for a symbol name, or null when the name is not in the table or the theme is
    // not installed. `pointSize` picks the nearest size the theme offers.
    static std::shared_ptr<Image> image(std::string_view symbolName, double pointSize = 24);
    // The theme's icon name for a symbol name ("camera" -> "camera-photo-symbolic").
    static std::optional<std::string> iconName(std::string_view symbolName);
};

}

#pragma once

#include <array>
#include <string>
#include <string_view>

namespace vexo {

// The engines whose results Vexo shows, always in this order: result pages, segments, the
// settings list and the preview's menu all index into it, and "default_engine" stores an index.
// Each name is also the engine's "search_engine" value for the backend.
inline constexpr std::array<std::string_view, 4> searchEngines { "Google", "Bing", "Yandex", "Lenso" };

// The asset catalogue's image for an engine: its name followed by " Logo".
inline std::string searchEngineLogoName(std::string_view engine)
{
    return std::string(engine) + " Logo";
}

}

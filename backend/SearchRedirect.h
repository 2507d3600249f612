#pragma once

#include "backend/Config.h"
#include "backend/Result.h"

#include <string>
#include <string_view>
#include <vector>

namespace vexo::backend {

// Turns "image_url=...&search_engine=...&platform=..." into the address of a configured
// engine. Only a configured template is ever returned, with "{u}" replaced by the image
// address with everything but ASCII letters and digits percent-encoded.
class SearchRedirect {
public:
    explicit SearchRedirect(std::vector<SearchEngine> engines);

    // The address to redirect to, or a short reason for refusing (unknown engine, missing,
    // malformed or non-http(s) image address).
    Result<std::string> location(std::string_view rawQuery) const;

private:
    std::vector<SearchEngine> m_engines;
};

}

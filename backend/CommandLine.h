#pragma once

#include "backend/Config.h"
#include "backend/Result.h"

#include <string>
#include <vector>

namespace vexo::backend {

// vexo-backend [--config FILE] [--listen HOST:PORT] [--public-url URL] [--data-dir DIR]
//              [--api-key KEY] [--retention SECONDS] [--tls-cert FILE --tls-key FILE]
// vexo-backend --help | --version
// The file is read first; flags override it. "--flag=value" works too.
class CommandLine {
public:
    static Result<Config> parse(const std::vector<std::string>& arguments);
    static bool wantsHelp(const std::vector<std::string>& arguments);
    static bool wantsVersion(const std::vector<std::string>& arguments);
    static const char* usage();
};

}

#pragma once

#include "backend/ClientAddress.h"

#include <string>
#include <string_view>

namespace vexo::backend {

// Writes to standard output, one line per write(2) so lines from many threads never mix and
// each is out as soon as it is written. A request line is "METHOD PATH STATUS BYTES TIMEms
// CLIENT": the path without its query, with control characters, spaces, "%" and non-ASCII
// bytes percent-escaped, and the client's address. Nothing else of the request is logged (no
// query, no body, no headers). A request that never came whole has "-" for its method and
// path.
class RequestLog {
public:
    static void writeLine(std::string_view line);
    static std::string format(std::string_view method, std::string_view path, int status, size_t bytes, double milliseconds, const ClientAddress& client);
};

}

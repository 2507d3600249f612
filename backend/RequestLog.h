#pragma once

#include <string>
#include <string_view>

namespace httplib {
struct Request;
}

namespace vexo::backend {

// Writes to standard output, one line per write(2) so lines from many threads never mix and
// each is out as soon as it is written. A request line is "METHOD PATH STATUS BYTES TIMEms":
// the path without its query, with control characters, spaces, "%" and non-ASCII bytes
// percent-escaped. Nothing else of the request is logged (no query, no body, no headers).
class RequestLog {
public:
    static void writeLine(std::string_view line);
    static std::string format(const httplib::Request& request, int status, size_t bytes, double milliseconds);
};

}

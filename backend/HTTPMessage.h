#pragma once

#include "backend/ClientAddress.h"
#include "backend/OpenFile.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexo::backend {

class UploadBody;

// A request as the handlers see it. The views point into the connection's parser and stay
// valid until the response is sent.
struct HTTPRequest {
    std::string_view method {};
    std::string_view target {};
    // The target's path, percent-decoded (as sent when it does not decode), and the query as
    // sent, without "?".
    std::string path {};
    std::string_view query {};
    // 11 for HTTP/1.1, 10 for HTTP/1.0.
    unsigned version { 11 };
    std::vector<std::pair<std::string_view, std::string_view>> fields {};
    ClientAddress client {};
    // The body of a form address, whole.
    std::string body {};
    // The body of the upload address, read into a file as it arrived.
    UploadBody* upload { nullptr };

    // The value of the first field called `name` (any case).
    std::optional<std::string_view> field(std::string_view name) const;
    size_t fieldCount(std::string_view name) const;
};

struct HTTPResponse {
    int status { 200 };
    std::vector<std::pair<std::string, std::string>> headers {};
    std::string body {};
    // Sent after the headers, which then carry its length; `body` is then empty.
    std::optional<OpenFile> file {};
    // The connection ends after this response.
    bool close { false };

    void setContent(std::string content, std::string_view type);
    void setHeader(std::string_view name, std::string value);
    const std::string* header(std::string_view name) const;
};

// The reason phrase of a status code ("Not Found").
std::string_view reasonPhrase(int status);

}

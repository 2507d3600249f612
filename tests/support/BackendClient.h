#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace vexo::test {

// A blocking HTTP client for tests, with the app's request shapes. A request that got no
// reply (connection refused, reset) has status 0.
class BackendClient {
public:
    struct Reply {
        int status { 0 };
        std::string body {};
        httplib::Headers headers {};

        // The body as JSON; a "discarded" value when it is not JSON.
        nlohmann::json json() const;
        std::string header(const std::string& name) const;
    };

    explicit BackendClient(std::string baseURL);

    Reply get(const std::string& pathAndQuery);
    Reply post(const std::string& path, const std::string& body, const std::string& contentType);

    // The multipart body the app sends: one part `partName` with filename "iwB.jpg".
    static std::string uploadBody(std::string_view jpeg, std::string_view boundary, std::string_view partName = "image");
    // POST /app/api/op/fetch.php as the app sends it (boundary: an upper-case UUID).
    Reply upload(std::string_view jpeg, std::string_view partName = "image");
    // POST /app/api/op/remove.php with "remove_id=...&device_id=...".
    Reply remove(std::string_view removeId, std::string_view deviceId = "test-device");

    // Sends `request` as it is over a new connection and returns every byte received until the
    // server closes it (or nothing more arrives for `quietSeconds`). For what httplib's client
    // would hide or rewrite: raw headers (it decodes Location), pipelining, broken requests.
    std::string exchange(const std::string& request, double quietSeconds = 3) const;
    // The value of a header in a raw response, or "".
    static std::string rawHeader(const std::string& response, const std::string& name);

    // The path of a public image address ("http://host:port/u/x.jpg" -> "/u/x.jpg").
    static std::string pathOf(const std::string& url);

private:
    std::string m_baseURL;
};

}

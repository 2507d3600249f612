#include "tests/support/BackendClient.h"

namespace vexo::test {

namespace {

BackendClient::Reply toReply(const httplib::Result& result)
{
    BackendClient::Reply reply;
    if (result) {
        reply.status = result->status;
        reply.body = result->body;
        reply.headers = result->headers;
    }
    return reply;
}

httplib::Client makeClient(const std::string& baseURL)
{
    httplib::Client client(baseURL);
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    client.set_write_timeout(10);
    return client;
}

}

nlohmann::json BackendClient::Reply::json() const
{
    return nlohmann::json::parse(body, nullptr, false);
}

std::string BackendClient::Reply::header(const std::string& name) const
{
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

BackendClient::BackendClient(std::string baseURL)
    : m_baseURL(std::move(baseURL))
{
}

BackendClient::Reply BackendClient::get(const std::string& pathAndQuery)
{
    auto client = makeClient(m_baseURL);
    return toReply(client.Get(pathAndQuery));
}

BackendClient::Reply BackendClient::post(const std::string& path, const std::string& body, const std::string& contentType)
{
    auto client = makeClient(m_baseURL);
    return toReply(client.Post(path, body, contentType));
}

std::string BackendClient::uploadBody(std::string_view jpeg, std::string_view boundary, std::string_view partName)
{
    std::string body;
    body += "--";
    body += boundary;
    body += "\r\nContent-Disposition: form-data; name=\"";
    body += partName;
    body += "\"; filename=\"iw";
    body += boundary;
    body += ".jpg\"\r\nContent-Type: image/jpeg\r\n\r\n";
    body += jpeg;
    body += "\r\n--";
    body += boundary;
    body += "--\r\n";
    return body;
}

BackendClient::Reply BackendClient::upload(std::string_view jpeg, std::string_view partName)
{
    const std::string boundary = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
    return post("/app/api/op/fetch.php", uploadBody(jpeg, boundary, partName), "multipart/form-data; boundary=" + boundary);
}

BackendClient::Reply BackendClient::remove(std::string_view removeId, std::string_view deviceId)
{
    return post("/app/api/op/remove.php", "remove_id=" + std::string(removeId) + "&device_id=" + std::string(deviceId), "application/x-www-form-urlencoded");
}

std::string BackendClient::pathOf(const std::string& url)
{
    const auto scheme = url.find("://");
    const auto slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    return slash == std::string::npos ? "/" : url.substr(slash);
}

}

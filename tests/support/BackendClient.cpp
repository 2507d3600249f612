/*
 * Test HTTP client. get and post each open a fresh httplib client with fixed timeouts and turn its
 * result into a Reply. upload and remove build the bodies of the app's two requests and send them
 * through post. exchange bypasses httplib and uses a raw TCP socket to the base URL's host and
 * port. rawHeader and pathOf are string helpers for reading what comes back.
 */
#include "tests/support/BackendClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace vexo::test {

namespace {

BackendClient::Reply toReply(const httplib::Result& result)
{
    BackendClient::Reply reply;
    // A failed request (refused, reset, timed out) gives a null result, leaving status 0 and an
    // empty body and headers.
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
    // A connect must finish within 5 s, and a read or write gives up after 10 s of waiting.
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    client.set_write_timeout(10);
    return client;
}

}

nlohmann::json BackendClient::Reply::json() const
{
    // With allow_exceptions false, text that is not JSON gives a discarded value instead of
    // throwing.
    return nlohmann::json::parse(body, nullptr, false);
}

std::string BackendClient::Reply::header(const std::string& name) const
{
    // Returns the first value found for name, or an empty string, so a missing header and an empty
    // one look the same.
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

BackendClient::BackendClient(std::string baseURL)
    : m_baseURL(std::move(baseURL))
{
}

BackendClient::Reply BackendClient::get(const std::string& pathAndQuery)
{
    // A new client is made for each request, so no connection is reused between calls.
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
    // With boundary B and part image, this builds "--B", the part headers naming image and
    // iwB.jpg, a blank line, the JPEG bytes, and the closing "--B--", with each line ending in
    // CRLF.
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
    // The boundary is fixed, so every upload body has the same bytes around the image.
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

std::string BackendClient::exchange(const std::string& request, double quietSeconds) const
{
    const auto hostStart = m_baseURL.find("://") + 3;
    const auto colon = m_baseURL.rfind(':');
    const std::string host = m_baseURL.substr(hostStart, colon - hostStart);
    const int port = std::stoi(m_baseURL.substr(colon + 1));

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    std::string received;
    // If connect fails, nothing is sent and the result is empty.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        size_t sent = 0;
        while (sent < request.size()) {
            // send may take only part of the request, so it loops. MSG_NOSIGNAL makes a closed
            // connection return an error instead of raising SIGPIPE.
            const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<size_t>(n);
        }
        char buffer[65536];
        pollfd readable { fd, POLLIN, 0 };
        // Reading stops when no byte arrives for quietSeconds (3 s becomes a 3000 ms poll), or
        // when recv returns 0 because the server closed the connection.
        while (::poll(&readable, 1, static_cast<int>(quietSeconds * 1000)) > 0) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            received.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return received;
}

std::string BackendClient::rawHeader(const std::string& response, const std::string& name)
{
    // Without a blank line, headersEnd is npos and every line is searched.
    const auto headersEnd = response.find("\r\n\r\n");
    // The name with its colon is lower-cased, as each line is below, so matching ignores case:
    // "location" finds "Location: /x".
    std::string lowerName = name + ":";
    std::transform(lowerName.begin(), lowerName.end(), lowerName.begin(), [](unsigned char c) { return std::tolower(c); });
    // Starts at the end of the status line, which is never matched.
    size_t lineStart = response.find("\r\n");
    // Stops at the blank line that ends the headers, so body lines are never matched.
    while (lineStart != std::string::npos && lineStart < headersEnd) {
        lineStart += 2;
        const auto lineEnd = response.find("\r\n", lineStart);
        std::string line = response.substr(lineStart, lineEnd - lineStart);
        std::string lowerLine = line;
        std::transform(lowerLine.begin(), lowerLine.end(), lowerLine.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lowerLine.starts_with(lowerName)) {
            std::string value = line.substr(lowerName.size());
            // Leading spaces are dropped and trailing ones kept: "Location:  /x " gives "/x ".
            value.erase(0, value.find_first_not_of(' '));
            return value;
        }
        lineStart = lineEnd;
    }
    return "";
}

}

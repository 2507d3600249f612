/*
 * Serves HTTP/1.1 on a loopback port chosen by the system. serve polls the listener on its own
 * thread and hands each accepted connection to handle. handle reads one request, records it and
 * answers with the reply scripted for its path, then closes the connection. Scripted replies,
 * recorded requests and held connections sit under m_mutex, shared with the test's calls to reply,
 * requests and waitForRequests. m_changed wakes waiters after each record. Connections are handled
 * one after another, so a dripping reply delays the next request.
 */
#include "tests/support/ScriptedResponder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>

namespace vexo::test {

namespace {

// The unsigned char cast keeps tolower defined for bytes above 127.
bool equalsIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// An unlisted status such as 0 still gets a phrase, "Status".
std::string reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// Base64 with padding, for Basic credentials: value gathers input bits and every 6 ready bits
// become a character. One byte gives one character with 2 bits left, then one from those bits
// shifted up, then two '='.
std::string base64(const std::string& input)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string output;
    unsigned value = 0;
    int bits = -6;
    for (unsigned char c : input) {
        value = (value << 8) + c;
        bits += 8;
        while (bits >= 0) {
            output += alphabet[(value >> bits) & 0x3F];
            bits -= 6;
        }
    }
    if (bits > -6)
        output += alphabet[((value << 8) >> (bits + 8)) & 0x3F];
    while (output.size() % 4)
        output += '=';
    return output;
}

// Gives up quietly once the peer is gone; MSG_NOSIGNAL keeps that from raising SIGPIPE.
void sendAll(int fd, const std::string& data)
{
    size_t sent = 0;
    while (sent < data.size()) {
        const auto result = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (result <= 0)
            return;
        sent += static_cast<size_t>(result);
    }
}

}

// Returns the first name matching without regard to case, or an empty string when none does. Names
// keep their case as sent, and a repeated identical name keeps its first value.
std::string ScriptedResponder::Request::header(const std::string& name) const
{
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name))
            return value;
    }
    return {};
}

ScriptedResponder::ScriptedResponder()
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname reads back for the base URL.
    address.sin_port = 0;
    ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(m_listener, 64);
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_baseURL = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    // Started last, so the thread sees a listening socket and a finished base URL.
    m_thread = std::thread([this] { serve(); });
}

ScriptedResponder::~ScriptedResponder()
{
    // The flag ends serve within one 50 ms poll and cuts a drip short. Joining comes before
    // closing held connections because handle may still be adding to them.
    m_stopping = true;
    ::shutdown(m_listener, SHUT_RDWR);
    if (m_thread.joinable())
        m_thread.join();
    for (int connection : m_heldConnections)
        ::close(connection);
    ::close(m_listener);
}

void ScriptedResponder::serve()
{
    while (!m_stopping) {
        pollfd descriptor { m_listener, POLLIN, 0 };
        if (::poll(&descriptor, 1, 50) <= 0)
            continue;
        const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        handle(connection);
    }
}

void ScriptedResponder::handle(int connection)
{
    std::string data;
    char buffer[65536];
    // Each wait is at most 5 s; a timeout, error or close makes handle drop the connection
    // unanswered and unrecorded.
    auto readMore = [&] {
        pollfd descriptor { connection, POLLIN, 0 };
        if (::poll(&descriptor, 1, 5000) <= 0)
            return false;
        const auto got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0)
            return false;
        data.append(buffer, static_cast<size_t>(got));
        return true;
    };
    size_t headerEnd = std::string::npos;
    // Bytes after the blank line, the start of a body, stay in data.
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        if (!readMore()) {
            ::close(connection);
            return;
        }
    }
    Request request;
    request.receivedAt = std::chrono::steady_clock::now();
    const auto head = data.substr(0, headerEnd);
    size_t lineEnd = head.find("\r\n");
    const auto requestLine = head.substr(0, lineEnd);
    const auto firstSpace = requestLine.find(' ');
    const auto secondSpace = requestLine.find(' ', firstSpace + 1);
    request.method = requestLine.substr(0, firstSpace);
    request.path = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    request.target = request.path;
    if (auto query = request.path.find('?'); query != std::string::npos)
        request.path.resize(query);
    size_t contentLength = 0;
    // Walks the header lines after the request line, each starting 2 bytes past the previous CRLF;
    // lines without a colon are skipped.
    while (lineEnd != std::string::npos && lineEnd < head.size()) {
        const auto next = head.find("\r\n", lineEnd + 2);
        const auto line = head.substr(lineEnd + 2, (next == std::string::npos ? head.size() : next) - lineEnd - 2);
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.erase(value.begin());
            if (equalsIgnoringCase(name, "Content-Length"))
                contentLength = std::stoul(value);
            request.headers.emplace(std::move(name), std::move(value));
        }
        lineEnd = next;
    }
    const size_t bodyStart = headerEnd + 4;
    // Waits for the whole Content-Length body; without that header the body is empty and any extra
    // bytes are ignored.
    while (data.size() < bodyStart + contentLength) {
        if (!readMore()) {
            ::close(connection);
            return;
        }
    }
    request.body = data.substr(bodyStart, contentLength);

    Reply reply { 404, "text/plain", "not scripted" };
    const auto authorization = request.header("Authorization");
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_replies.find(request.path); it != m_replies.end())
            reply = it->second;
        // Recorded before answering, so a neverAnswer or dripping request is already visible to
        // requests and waitForRequests.
        m_requests.push_back(std::move(request));
    }
    m_changed.notify_all();
    if (reply.neverAnswer) {
        std::lock_guard lock(m_mutex);
        m_heldConnections.push_back(connection);
        return;
    }
    // The header must equal "Basic " plus base64 of user:password exactly. Otherwise the reply
    // becomes a 401 challenge naming the realm, which is copied first because the assignment
    // overwrites it.
    if (reply.basicAuthentication && authorization != "Basic " + base64(reply.basicAuthentication->user + ":" + reply.basicAuthentication->password)) {
        const auto realm = reply.basicAuthentication->realm;
        reply = { 401, "text/html", "<html><title>Denied</title></html>" };
        reply.headers.emplace_back("WWW-Authenticate", "Basic realm=\"" + realm + "\"");
    }
    // Content-Length always comes from the body; Connection: close goes last because each
    // connection carries a single exchange.
    std::string replyHead = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) + "\r\nContent-Type: " + reply.contentType
        + "\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\n";
    for (const auto& [name, value] : reply.headers)
        replyHead += name + ": " + value + "\r\n";
    if (reply.dripSeconds <= 0) {
        sendAll(connection, replyHead + "Connection: close\r\n\r\n" + reply.body);
        ::close(connection);
        return;
    }
    sendAll(connection, replyHead + "Connection: close\r\n\r\n");
    for (const char byte : reply.body) {
        // Sleeps in 10 ms slices so a stopping responder ends the drip quickly; a failed send
        // means the client hung up.
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(reply.dripSeconds);
        while (!m_stopping && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (m_stopping || ::send(connection, &byte, 1, MSG_NOSIGNAL) != 1)
            break;
    }
    ::close(connection);
}

void ScriptedResponder::reply(const std::string& path, Reply reply)
{
    std::lock_guard lock(m_mutex);
    m_replies[path] = std::move(reply);
}

std::vector<ScriptedResponder::Request> ScriptedResponder::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::vector<ScriptedResponder::Request> ScriptedResponder::requests(const std::string& path) const
{
    std::vector<Request> matching;
    std::lock_guard lock(m_mutex);
    for (const auto& request : m_requests) {
        if (request.path == path)
            matching.push_back(request);
    }
    return matching;
}

// Recounts matching requests under the lock on each notification, and once more when the timeout
// ends; returns whether the count was reached.
bool ScriptedResponder::waitForRequests(const std::string& path, size_t count, double timeoutSeconds) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [&] {
        return static_cast<size_t>(std::count_if(m_requests.begin(), m_requests.end(), [&](const Request& request) { return request.path == path; })) >= count;
    });
}

}

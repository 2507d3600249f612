#include "backend/HTTPServer.h"

#include "backend/ConnectionContext.h"
#include "backend/ConnectionStream.h"
#include "backend/RequestLog.h"
#include "backend/TLSContext.h"
#include "backend/WorkerPool.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vexo::backend {

HTTPServer::HTTPServer(Settings settings)
    : m_settings(settings)
{
    const size_t maxThreads = m_settings.maxThreads;
    new_task_queue = [maxThreads] { return new WorkerPool(maxThreads); };
    set_tcp_nodelay(true);
    set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    set_keep_alive_timeout(m_settings.keepAliveTimeoutSeconds);
    set_keep_alive_max_count(m_settings.keepAliveMaxRequests);
    set_read_timeout(m_settings.ioTimeoutSeconds);
    set_write_timeout(m_settings.ioTimeoutSeconds);
}

HTTPServer::~HTTPServer() = default;

std::optional<std::string> HTTPServer::bind(const std::string& host, int port)
{
    const int bound = port == 0 ? bind_to_any_port(host) : (bind_to_port(host, port) ? port : -1);
    if (bound < 0)
        return std::nullopt;
    // httplib listens with a backlog of 5, too short for a burst of new clients.
    ::listen(svr_sock_, SOMAXCONN);

    sockaddr_storage address {};
    socklen_t length = sizeof address;
    if (::getsockname(svr_sock_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return std::nullopt;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6.sin6_port));
    }
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(v4.sin_port));
}

bool HTTPServer::run()
{
    return listen_after_bind();
}

void HTTPServer::shutdown()
{
    m_shuttingDown = true;
    stop();
}

namespace {

// A reply for a request that never reached httplib; the connection ends after it.
void refuse(ConnectionStream& stream, const ConnectionContext& context, int status, const char* reason)
{
    const std::string body = std::to_string(status) + "\n";
    const std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason
        + "\r\nConnection: close\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size())
        + "\r\nX-Content-Type-Options: nosniff\r\n\r\n";
    stream.write(head.data(), head.size());
    stream.write(body.data(), body.size());

    // The log names the method and path when the request line came whole.
    httplib::Request request;
    const std::string_view buffered = stream.buffered();
    const std::string_view line = buffered.substr(0, buffered.find('\n'));
    if (line.size() < buffered.size()) {
        const auto methodEnd = line.find(' ');
        const auto targetEnd = methodEnd == std::string_view::npos ? methodEnd : line.find(' ', methodEnd + 1);
        if (targetEnd != std::string_view::npos) {
            request.method = line.substr(0, methodEnd);
            const std::string_view target = line.substr(methodEnd + 1, targetEnd - methodEnd - 1);
            request.path = target.substr(0, target.find('?'));
        }
    }
    RequestLog::writeLine(RequestLog::format(request, status, body.size(), context.elapsedMilliseconds()));
}

}

bool HTTPServer::admit(const std::string& client)
{
    std::lock_guard lock(m_clientsMutex);
    auto& count = m_connectionsByClient[client];
    if (count >= m_settings.maxConnectionsPerClient)
        return false;
    ++count;
    return true;
}

void HTTPServer::release(const std::string& client)
{
    std::lock_guard lock(m_clientsMutex);
    const auto found = m_connectionsByClient.find(client);
    if (found != m_connectionsByClient.end() && --found->second == 0)
        m_connectionsByClient.erase(found);
}

bool HTTPServer::process_and_close_socket(socket_t sock)
{
    int yes = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    ConnectionStream stream(sock, m_shuttingDown, m_settings.ioTimeoutSeconds * 1000, m_settings.tls ? m_settings.tls->native() : nullptr);

    // One client cannot take every worker: past its share, a connection is answered at once.
    // Over TLS it is closed without a handshake, which the client could draw out.
    std::string client;
    int port = 0;
    stream.get_remote_ip_and_port(client, port);
    if (admit(client)) {
        if (stream.handshake(std::chrono::steady_clock::now() + std::chrono::seconds(m_settings.headerTimeoutSeconds)))
            serve(stream);
        release(client);
    } else if (!stream.isTLS()) {
        ConnectionContext context(stream);
        context.beginRequest();
        refuse(stream, context, 503, "Service Unavailable");
        stream.flush();
    }
    stream.closeTLS();
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return true;
}

void HTTPServer::serve(ConnectionStream& stream)
{
    const int ioTimeoutMs = m_settings.ioTimeoutSeconds * 1000;
    const int keepAliveMs = m_settings.keepAliveTimeoutSeconds * 1000;
    ConnectionContext context(stream);
    bool ok = true;
    bool linger = false;
    for (size_t served = 0; served < m_settings.keepAliveMaxRequests; ++served) {
        stream.setReadDeadline(std::chrono::steady_clock::time_point::max());
        if (stream.waitForRequest(served == 0 ? ioTimeoutMs : keepAliveMs) != ConnectionStream::Wait::Request)
            break;
        context.beginRequest();
        // The whole header block is read here, within its limits and deadline, so that httplib
        // parses it from memory; the body then has a deadline of its own.
        const auto head = stream.readHead(std::chrono::steady_clock::now() + std::chrono::seconds(m_settings.headerTimeoutSeconds));
        if (head == ConnectionStream::Head::Closed)
            break;
        if (head != ConnectionStream::Head::Complete) {
            if (head == ConnectionStream::Head::TooLarge)
                refuse(stream, context, 431, "Request Header Fields Too Large");
            else
                refuse(stream, context, 408, "Request Timeout");
            linger = stream.flush();
            break;
        }
        stream.setReadDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(m_settings.bodyTimeoutSeconds));
        // Every reply is whole (a server may ignore Range): httplib would otherwise act on the
        // field before routing, with 416 for some ranges and multipart labels over whole
        // bodies for others.
        stream.hideField("Range");

        const bool lastOne = served + 1 == m_settings.keepAliveMaxRequests || m_shuttingDown.load();
        bool connectionClosed = false;
        ok = process_request(stream, lastOne, connectionClosed, nullptr);
        if (auto file = context.takeFile(); ok && file)
            ok = stream.sendFile(file->fd(), file->size());
        ok = ok && stream.flush();
        linger = ok && context.closeRequested();
        if (!ok || linger || connectionClosed || lastOne)
            break;
    }
    if (linger)
        stream.lingerAndDiscard();
}

}

#include "backend/HTTPServer.h"

#include "backend/ConnectionContext.h"
#include "backend/ConnectionStream.h"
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

bool HTTPServer::process_and_close_socket(socket_t sock)
{
    int yes = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    const int ioTimeoutMs = m_settings.ioTimeoutSeconds * 1000;
    const int keepAliveMs = m_settings.keepAliveTimeoutSeconds * 1000;

    ConnectionStream stream(sock, m_shuttingDown, ioTimeoutMs);
    ConnectionContext context(stream);
    bool ok = true;
    bool linger = false;
    for (size_t served = 0; served < m_settings.keepAliveMaxRequests; ++served) {
        if (stream.waitForRequest(served == 0 ? ioTimeoutMs : keepAliveMs) != ConnectionStream::Wait::Request)
            break;
        const bool lastOne = served + 1 == m_settings.keepAliveMaxRequests || m_shuttingDown.load();
        bool connectionClosed = false;
        context.beginRequest();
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
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}

}

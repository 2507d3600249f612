#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vexo::backend {

class RouteTable;
class TLSContext;

// The connection layer: Asio's event loop (epoll) with Beast's HTTP/1.1 parser. A few event
// threads serve every connection, each connection on one of them; handlers that wait for the
// disk run on a small worker pool, so no client, however slow, holds a thread, and an idle
// connection costs a few kilobytes. Per connection and request:
// - deadlines counted from the accept (the header block of the first request, including a
//   TLS handshake) or from the start of each later request, whatever the client's pace;
// - request bodies and replies must keep to a minimum rate (after a first wait), and no wait
//   for the client lasts longer than the I/O timeout;
// - a header block of at most 64 KiB and 100 fields (else 431); strict parsing (RFC 9112:
//   no space before a field's colon, one Host in HTTP/1.1, bare LF refused);
// - caps on open connections in all and per client (ClientAddress); at the cap in all, the
//   longest-idle connection gives way to the newcomer.
// With a TLS context every connection speaks TLS under the same limits; a connection past its
// client's share is closed without a handshake.
class HTTPServer {
public:
    struct Settings {
        size_t workerThreads { 16 };
        // Event threads; 0: one per core, at most 8.
        size_t eventThreads { 0 };
        int keepAliveTimeoutSeconds { 5 };
        size_t keepAliveMaxRequests { 10000 };
        int ioTimeoutSeconds { 10 };
        int headerTimeoutSeconds { 10 };
        int bodyTimeoutSeconds { 120 };
        double minBodyBytesPerSecond { 1024 };
        double minReplyBytesPerSecond { 1024 };
        size_t maxConnections { 10000 };
        size_t maxConnectionsPerClient { 64 };
        double shutdownGraceSeconds { 10 };
        // Absent: plain HTTP.
        std::shared_ptr<const TLSContext> tls {};
    };

    HTTPServer(Settings settings, const RouteTable& routes);
    ~HTTPServer();
    HTTPServer(const HTTPServer&) = delete;
    HTTPServer& operator=(const HTTPServer&) = delete;

    // Binds and listens; port 0 takes a free port. Returns the address really bound
    // ("127.0.0.1:PORT", "[::1]:PORT"), or nothing.
    std::optional<std::string> bind(const std::string& host, int port);
    // Starts serving on threads of its own. `listenerLost` is called (once, on a thread of
    // the server) when the listening socket failed and could not be made again: the service
    // then listens nowhere.
    void start(std::function<void(const std::string& reason)> listenerLost);
    // Stops accepting at once and ends idle connections; requests under way get the grace
    // period to finish, then every connection is closed. Returns when all threads are done.
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}

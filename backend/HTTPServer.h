#pragma once

#include <httplib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace vexo::backend {

class ConnectionStream;
class TLSContext;

// httplib's server with our own connection handling: a growing worker pool, TCP_NODELAY on
// every connection, a deep listen backlog, no SO_REUSEPORT (a second server on the same port
// fails instead of sharing it), buffered reads and gathered writes (ConnectionStream), idle
// kept-alive connections that end at once on shutdown, and connections closed after a
// response whose request body was left unread (ConnectionContext). Each request's header
// block is read whole (at most 64 KiB and 100 fields, else 431) before a deadline, its body
// before another (else 408), and one client address holds at most a set number of
// connections (more get 503). With a TLS context every connection speaks TLS under the same
// limits: the handshake must end before the header deadline, and a connection past its
// client's share is closed without one.
class HTTPServer final : public httplib::Server {
public:
    struct Settings {
        size_t maxThreads { 256 };
        int keepAliveTimeoutSeconds { 5 };
        size_t keepAliveMaxRequests { 10000 };
        int ioTimeoutSeconds { 10 };
        int headerTimeoutSeconds { 10 };
        int bodyTimeoutSeconds { 120 };
        size_t maxConnectionsPerClient { 64 };
        // Absent: plain HTTP.
        std::shared_ptr<const TLSContext> tls {};
    };

    explicit HTTPServer(Settings settings);
    ~HTTPServer() override;
    HTTPServer(const HTTPServer&) = delete;
    HTTPServer& operator=(const HTTPServer&) = delete;

    // Binds and listens; port 0 takes a free port. Returns the address really bound
    // ("127.0.0.1:PORT", "[::1]:PORT"), or nothing.
    std::optional<std::string> bind(const std::string& host, int port);
    // Accepts and serves connections until shutdown(); returns when every connection is done.
    bool run();
    // Stops accepting, ends idle connections, lets requests under way finish.
    void shutdown();

private:
    bool process_and_close_socket(socket_t sock) override;
    void serve(ConnectionStream&);
    bool admit(const std::string& client);
    void release(const std::string& client);

    Settings m_settings;
    std::atomic<bool> m_shuttingDown { false };
    std::mutex m_clientsMutex;
    std::unordered_map<std::string, size_t> m_connectionsByClient;
};

}

#pragma once

#include <httplib.h>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <string>

namespace vexo::backend {

// One client connection as httplib's Stream, with its own buffers: reads fill a 64 KiB buffer
// (the request line is read a byte at a time, bodies in 4 KiB pieces), and the pieces of a
// response are gathered and sent together when the response is done or the reader needs more
// input (so a "100 Continue" goes out before the body is awaited).
class ConnectionStream final : public httplib::Stream {
public:
    enum class Wait { Request, Closed, TimedOut, ShuttingDown };

    // `shuttingDown` turns true when the server stops; an idle connection then ends.
    ConnectionStream(int socket, const std::atomic<bool>& shuttingDown, int ioTimeoutMs);
    ~ConnectionStream() override;
    ConnectionStream(const ConnectionStream&) = delete;
    ConnectionStream& operator=(const ConnectionStream&) = delete;

    // Waits for the start of the next request on a kept-alive connection: in recv itself, so
    // the request is read by the call that waited for it. The wait is cut into short slices
    // to notice a shutdown.
    Wait waitForRequest(int timeoutMs);
    // Sends what is gathered; false when the client is gone.
    bool flush();
    // Sends what is gathered, then `size` bytes of the file from its start.
    bool sendFile(int fd, size_t size);
    // Half-closes the connection and reads what the client still sends, for a short while, so
    // that closing with unread input does not reset the connection before the client has read
    // the response.
    void lingerAndDiscard();

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    int socket() const override;

private:
    bool pollFor(short events, int timeoutMs) const;
    bool sendAll(const char* first, size_t firstSize, const char* second, size_t secondSize, int flags = 0);

    static constexpr size_t readCapacity = 64 * 1024;
    static constexpr size_t gatherCapacity = 16 * 1024;

    int m_socket { -1 };
    const std::atomic<bool>& m_shuttingDown;
    int m_ioTimeoutMs { 0 };
    std::unique_ptr<char[]> m_readBuffer { new char[readCapacity] };
    size_t m_readStart { 0 };
    size_t m_readEnd { 0 };
    std::string m_pending {};
    bool m_failed { false };
    // Addresses are asked for on every request; looked up once per connection.
    mutable std::optional<std::pair<std::string, int>> m_remote {};
    mutable std::optional<std::pair<std::string, int>> m_local {};
};

}

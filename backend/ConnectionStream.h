#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <string_view>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace vexo::backend {

// One client connection as httplib's Stream, with its own buffers: reads fill a 64 KiB buffer
// (the request line is read a byte at a time, bodies in 4 KiB pieces), and the pieces of a
// response are gathered and sent together when the response is done or the reader needs more
// input (so a "100 Continue" goes out before the body is awaited). With a TLS context the
// same buffers, limits and deadlines hold over TLS: the socket is non-blocking and every wait
// is a poll for what OpenSSL asked for.
class ConnectionStream final : public httplib::Stream {
public:
    enum class Wait { Request, Closed, TimedOut, ShuttingDown };
    enum class Head { Complete, TooLarge, TimedOut, Closed };

    // The header block of a request (request line, fields, blank line) must fit in the read
    // buffer and hold at most this many fields.
    static constexpr size_t maxHeaderBytes = 64 * 1024;
    static constexpr size_t maxHeaderFields = 100;

    // `shuttingDown` turns true when the server stops; an idle connection then ends.
    // `tls`, when given, makes this a TLS connection: call handshake() before anything else.
    ConnectionStream(int socket, const std::atomic<bool>& shuttingDown, int ioTimeoutMs, SSL_CTX* tls = nullptr);
    ~ConnectionStream() override;
    ConnectionStream(const ConnectionStream&) = delete;
    ConnectionStream& operator=(const ConnectionStream&) = delete;

    // Waits for the start of the next request on a kept-alive connection: in recv itself, so
    // the request is read by the call that waited for it. The wait is cut into short slices
    // to notice a shutdown.
    Wait waitForRequest(int timeoutMs);
    // The TLS handshake, done before `deadline` however the client paces its bytes (each wait
    // is also bounded by the I/O timeout). True at once for a plain connection.
    bool handshake(std::chrono::steady_clock::time_point deadline);
    bool isTLS() const { return m_tls != nullptr; }
    // Tells a TLS client that nothing more will be sent (close_notify), without waiting.
    void closeTLS();
    // Reads until the whole header block of the request that starts at the read position is
    // buffered, so that httplib parses it from memory: within the limits above, and before
    // `deadline` however the client paces its bytes.
    Head readHead(std::chrono::steady_clock::time_point deadline);
    // After readHead: renames every header field called `name` (any case) to a field of the
    // same length that nothing reads, so that httplib never acts on it.
    void hideField(std::string_view name);
    // The bytes buffered and not yet read (after readHead: the request line comes first).
    std::string_view buffered() const { return { m_readBuffer.get() + m_readStart, m_readEnd - m_readStart }; }
    // Reads fail once `deadline` has passed, however often the client sends a byte (each
    // wait is also bounded by the I/O timeout). For the body of a request.
    void setReadDeadline(std::chrono::steady_clock::time_point deadline) { m_readDeadline = deadline; }
    bool readDeadlinePassed() const { return std::chrono::steady_clock::now() >= m_readDeadline; }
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
    // Reads what has arrived without waiting: a count, 0 at the end of the stream, or -1 with
    // errno EAGAIN when nothing is there yet (then waitReadable) or another errno on failure.
    ssize_t receiveNow(char* buffer, size_t capacity);
    // Waits for receiveNow to have something to say; over TLS, decrypted bytes may already
    // be buffered, and OpenSSL may need the socket to be writable first.
    bool waitReadable(int timeoutMs) const;
    bool sendTLS(const char* data, size_t size);
    // How long a read may wait for input: the I/O timeout, cut short by the read deadline;
    // negative once the deadline has passed.
    int readWaitMs() const;
    bool sendAll(const char* first, size_t firstSize, const char* second, size_t secondSize, int flags = 0);

    static constexpr size_t readCapacity = 64 * 1024;
    static constexpr size_t gatherCapacity = 16 * 1024;

    int m_socket { -1 };
    SSL* m_tls { nullptr };
    // What the last TLS read was waiting for (POLLIN, or POLLOUT during a key exchange).
    short m_tlsWants { 0 };
    const std::atomic<bool>& m_shuttingDown;
    int m_ioTimeoutMs { 0 };
    std::unique_ptr<char[]> m_readBuffer { new char[readCapacity] };
    size_t m_readStart { 0 };
    size_t m_readEnd { 0 };
    std::string m_pending {};
    bool m_failed { false };
    std::chrono::steady_clock::time_point m_readDeadline { std::chrono::steady_clock::time_point::max() };
    // Addresses are asked for on every request; looked up once per connection.
    mutable std::optional<std::pair<std::string, int>> m_remote {};
    mutable std::optional<std::pair<std::string, int>> m_local {};
};

}

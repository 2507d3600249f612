/*
 * Implements httplib's Stream over one socket, plain or TLS. Reads go through a 64 KiB buffer
 * bounded by m_readStart and m_readEnd. Writes gather in m_pending up to 16 KiB and go out in one
 * sendmsg, or SSL_write calls, when the buffer overflows, on flush, or before a read that finds
 * the buffer empty. waitForRequest idles until a request's first bytes arrive; readHead buffers
 * the whole header block so hideField can edit it before httplib parses it; httplib then drives
 * read and write, and sendFile and lingerAndDiscard finish the exchange. A send failure sets
 * m_failed, after which write and flush fail at once.
 */
#include "backend/ConnectionStream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <fcntl.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

namespace vexo::backend {

namespace {

// Fills in the numeric address and host-order port of an IPv4 or IPv6 socket address; for any
// other family ip becomes empty and port keeps the value the caller gave it.
void describeAddress(const sockaddr_storage& address, std::string& ip, int& port)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    ip = text;
}

}

namespace {
// The longest a plain idle recv blocks (through SO_RCVTIMEO) and a TLS idle wait polls, so a
// shutdown is noticed within roughly this long.
constexpr int idleSliceMs = 200;
}

ConnectionStream::ConnectionStream(int socket, const std::atomic<bool>& shuttingDown, int ioTimeoutMs, SSL_CTX* tls)
    : m_socket(socket)
    , m_shuttingDown(shuttingDown)
    , m_ioTimeoutMs(ioTimeoutMs)
{
    // Reserving the gather capacity up front means appends in write never reallocate while under
    // the cap.
    m_pending.reserve(gatherCapacity);
    if (tls) {
        // OpenSSL reads and writes the socket itself: it must never block there.
        ::fcntl(m_socket, F_SETFL, ::fcntl(m_socket, F_GETFL) | O_NONBLOCK);
        m_tls = SSL_new(tls);
        // A failed SSL setup is recorded in m_failed, so handshake reports it instead of the
        // constructor.
        if (!m_tls || SSL_set_fd(m_tls, m_socket) != 1)
            m_failed = true;
        // The TLS path returns before SO_RCVTIMEO is set: on a non-blocking socket a receive
        // timeout would have no effect.
        return;
    }
    // Only the idle wait blocks in recv; every other read polls with its own timeout.
    const timeval slice { 0, idleSliceMs * 1000 };
    ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice);
}

ConnectionStream::~ConnectionStream()
{
    if (m_tls)
        SSL_free(m_tls);
}

bool ConnectionStream::handshake(std::chrono::steady_clock::time_point deadline)
{
    if (!m_tls)
        return true;
    if (m_failed)
        return false;
    // Each SSL_accept that needs more I/O polls for the direction OpenSSL asked for. Any other
    // error, a passed deadline or a poll that times out fails the connection for good.
    for (;;) {
        ERR_clear_error();
        const int result = SSL_accept(m_tls);
        if (result == 1)
            return true;
        const int error = SSL_get_error(m_tls, result);
        short events = 0;
        if (error == SSL_ERROR_WANT_READ)
            events = POLLIN;
        else if (error == SSL_ERROR_WANT_WRITE)
            events = POLLOUT;
        const auto now = std::chrono::steady_clock::now();
        if (!events || now >= deadline) {
            ERR_clear_error();
            m_failed = true;
            return false;
        }
        // The +1 ms rounds the truncated remainder up, so with 0.4 ms left the poll waits 1 ms
        // instead of spinning with a zero timeout.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        if (!pollFor(events, static_cast<int>(std::min<long long>(left, m_ioTimeoutMs)))) {
            m_failed = true;
            return false;
        }
    }
}

void ConnectionStream::closeTLS()
{
    // Only a session that has not failed and finished its handshake gets a close_notify.
    if (!m_tls || m_failed || !SSL_is_init_finished(m_tls))
        return;
    // One try: a client that does not take it at once does not hold the worker.
    ERR_clear_error();
    SSL_shutdown(m_tls);
    // Drops any error the one-shot shutdown queued, for example because it would have blocked, so
    // it is not left on this thread's OpenSSL error queue.
    ERR_clear_error();
}

ssize_t ConnectionStream::receiveNow(char* buffer, size_t capacity)
{
    // MSG_DONTWAIT keeps this call from blocking, despite the SO_RCVTIMEO set on plain sockets.
    if (!m_tls)
        return ::recv(m_socket, buffer, capacity, MSG_DONTWAIT);
    if (m_failed) {
        errno = ECONNRESET;
        return -1;
    }
    ERR_clear_error();
    // SSL_read takes an int length, so the capacity is clamped to INT_MAX.
    const int got = SSL_read(m_tls, buffer, static_cast<int>(std::min<size_t>(capacity, INT_MAX)));
    if (got > 0)
        return got;
    // WANT_READ and WANT_WRITE both become EAGAIN, with m_tlsWants recording which direction
    // waitReadable must poll; a clean close_notify becomes end of stream (0).
    switch (SSL_get_error(m_tls, got)) {
    case SSL_ERROR_WANT_READ:
        m_tlsWants = POLLIN;
        errno = EAGAIN;
        return -1;
    case SSL_ERROR_WANT_WRITE:
        m_tlsWants = POLLOUT;
        errno = EAGAIN;
        return -1;
    case SSL_ERROR_ZERO_RETURN:
        return 0;
    default:
        // A broken record or a reset: nothing more can be read or written on this session.
        ERR_clear_error();
        m_failed = true;
        errno = ECONNRESET;
        return -1;
    }
}

bool ConnectionStream::waitReadable(int timeoutMs) const
{
    if (!m_tls)
        return pollFor(POLLIN, timeoutMs);
    // Bytes OpenSSL has already decrypted are invisible to a poll on the socket, so they count as
    // readable at once.
    if (SSL_pending(m_tls) > 0)
        return true;
    // Before any TLS read has asked for a direction, m_tlsWants is 0 and plain POLLIN is used.
    return pollFor(m_tlsWants ? m_tlsWants : POLLIN, timeoutMs);
}

ConnectionStream::Wait ConnectionStream::waitForRequest(int timeoutMs)
{
    // Bytes left over from the previous request (a pipelined one) are served without touching the
    // socket.
    if (m_readStart < m_readEnd)
        return Wait::Request;
    // The previous response must be out before idling; otherwise the client would wait for it
    // while the server waits for the client.
    if (!flush())
        return Wait::Closed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Over TLS the wait is a loop of non-blocking reads and polls of at most idleSliceMs each, so
    // the shutdown flag is checked between slices.
    if (m_tls) {
        for (;;) {
            // The flag is read before the read, so a request that arrived just as shutdown began
            // is still returned.
            const bool stopping = m_shuttingDown.load(std::memory_order_relaxed);
            const ssize_t got = receiveNow(m_readBuffer.get(), readCapacity);
            if (got > 0) {
                m_readStart = 0;
                m_readEnd = static_cast<size_t>(got);
                return Wait::Request;
            }
            // A zero return is a close_notify and any errno other than EAGAIN is a failed session;
            // both end the connection.
            if (got == 0 || errno != EAGAIN)
                return Wait::Closed;
            if (stopping)
                return Wait::ShuttingDown;
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                return Wait::TimedOut;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
            waitReadable(static_cast<int>(std::min<long long>(left, idleSliceMs)));
        }
    }
    for (;;) {
        // A request that already arrived is served even while shutting down.
        const bool stopping = m_shuttingDown.load(std::memory_order_relaxed);
        // When not stopping, recv blocks for up to idleSliceMs and then fails with EAGAIN, so the
        // loop rechecks the flag and the deadline; once stopping it takes only what is already
        // there.
        const ssize_t got = ::recv(m_socket, m_readBuffer.get(), readCapacity, stopping ? MSG_DONTWAIT : 0);
        if (got > 0) {
            m_readStart = 0;
            m_readEnd = static_cast<size_t>(got);
            return Wait::Request;
        }
        if (got == 0)
            return Wait::Closed;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return Wait::Closed;
        if (stopping)
            return Wait::ShuttingDown;
        // The deadline is checked only after a slice, so the wait can overrun: with timeoutMs 50
        // the first recv still blocks up to 200 ms.
        if (std::chrono::steady_clock::now() >= deadline)
            return Wait::TimedOut;
    }
}

ConnectionStream::Head ConnectionStream::readHead(std::chrono::steady_clock::time_point deadline)
{
    // Lines end with LF; the block ends with a line that is exactly CRLF after the request
    // line (httplib skips other lines without CRLF, so they end nothing).
    size_t scanned = 0;
    size_t lineStart = 0;
    size_t lines = 0;
    for (;;) {
        const char* begin = m_readBuffer.get() + m_readStart;
        const size_t available = m_readEnd - m_readStart;
        for (; scanned < available; ++scanned) {
            if (begin[scanned] != '\n')
                continue;
            // A blank line is a CR right before the LF, for example lineStart 40 and scanned 41.
            // Because lines must be above zero, a blank first line counts as the request line, not
            // the end.
            const bool blank = scanned == lineStart + 1 && begin[lineStart] == '\r';
            if (blank && lines > 0)
                return Head::Complete;
            // The request line plus maxHeaderFields fields gives 101 allowed lines, so the 102nd
            // line fails.
            if (++lines > maxHeaderFields + 1)
                return Head::TooLarge;
            lineStart = scanned + 1;
        }
        // Checked after scanning, so a head that ends inside what is buffered is complete even
        // when it fills the buffer. Because maxHeaderBytes equals readCapacity, passing this check
        // leaves at least one free byte for the receive below.
        if (available >= maxHeaderBytes)
            return Head::TooLarge;
        // scanned and lineStart are relative to the read position, so moving the unread bytes to
        // the buffer start keeps them valid and the scan resumes where it stopped.
        if (m_readStart > 0) {
            std::memmove(m_readBuffer.get(), begin, available);
            m_readStart = 0;
            m_readEnd = available;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return Head::TimedOut;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        if (!waitReadable(static_cast<int>(std::min<long long>(left, m_ioTimeoutMs))))
            return Head::TimedOut;
        const ssize_t got = receiveNow(m_readBuffer.get() + m_readEnd, readCapacity - m_readEnd);
        if (got == 0)
            return Head::Closed;
        if (got < 0) {
            // Nothing usable arrived (over TLS, for example, only protocol data); loop to wait
            // again, still bounded by the deadline.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return Head::Closed;
        }
        m_readEnd += static_cast<size_t>(got);
    }
}

void ConnectionStream::hideField(std::string_view name)
{
    // Edits the buffered head in place, so httplib parses the altered bytes.
    char* begin = m_readBuffer.get() + m_readStart;
    const std::string_view block(begin, m_readEnd - m_readStart);
    // end is the LF just before the blank line. Only lines starting before it are checked, and the
    // request line is never checked because a field must start right after an LF.
    const size_t end = block.find("\n\r\n");
    for (size_t line = block.find('\n'); line != std::string_view::npos && line < end; line = block.find('\n', line + 1)) {
        const size_t start = line + 1;
        // A match needs the name followed directly by a colon, so a field with a space before the
        // colon, or a longer name sharing this prefix, is left alone; the size check also keeps
        // the index in bounds.
        if (block.size() - start <= name.size() || block[start + name.size()] != ':')
            continue;
        bool same = true;
        for (size_t index = 0; index < name.size() && same; ++index)
            same = std::tolower(static_cast<unsigned char>(block[start + index])) == std::tolower(static_cast<unsigned char>(name[index]));
        if (!same)
            continue;
        // The name is overwritten with "X-" followed by 'x's to the same length, so Expect becomes
        // X-xxxx and no offset in the buffer shifts.
        for (size_t index = 0; index < name.size(); ++index)
            begin[start + index] = index < 2 ? "X-"[index] : 'x';
    }
}

int ConnectionStream::readWaitMs() const
{
    // With no read deadline set, each wait is just the I/O timeout.
    if (m_readDeadline == std::chrono::steady_clock::time_point::max())
        return m_ioTimeoutMs;
    const auto now = std::chrono::steady_clock::now();
    if (now >= m_readDeadline)
        return -1;
    // The +1 rounds the truncated remainder up so the poll never gets a zero timeout while time is
    // left.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_readDeadline - now).count() + 1;
    return static_cast<int>(std::min<long long>(left, m_ioTimeoutMs));
}

bool ConnectionStream::pollFor(short events, int timeoutMs) const
{
    pollfd fd { m_socket, events, 0 };
    for (;;) {
        const int ready = ::poll(&fd, 1, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        // Hang-up and error count as ready, so the next read or write reports the failure instead
        // of waiting out the timeout; a timeout or a failed poll gives false.
        return ready > 0 && (fd.revents & (events | POLLHUP | POLLERR));
    }
}

bool ConnectionStream::is_readable() const
{
    // Buffered bytes satisfy httplib without a poll; otherwise a passed read deadline reports not
    // readable at once.
    if (m_readStart < m_readEnd)
        return true;
    const int waitMs = readWaitMs();
    return waitMs >= 0 && waitReadable(waitMs);
}

bool ConnectionStream::is_writable() const
{
    return !m_failed && pollFor(POLLOUT, m_ioTimeoutMs);
}

ssize_t ConnectionStream::read(char* ptr, size_t size)
{
    if (m_readStart == m_readEnd) {
        // The client may be waiting for what we gathered (e.g. "100 Continue").
        if (!flush())
            return -1;
        // Large reads go straight to the caller; small ones through the buffer.
        char* target = size >= readCapacity ? ptr : m_readBuffer.get();
        // A 64 KiB or larger read lands directly in the caller's memory without a copy; a 4 KiB
        // body read fills the internal buffer and later reads are served from it.
        const size_t capacity = size >= readCapacity ? size : readCapacity;
        ssize_t got = -1;
        for (;;) {
            // Usually the data is there already: try before paying for a poll.
            got = receiveNow(target, capacity);
            if (got >= 0)
                break;
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return -1;
            // The wait shrinks as the read deadline nears, so a client trickling one byte at a
            // time still cannot keep a body read alive past it.
            const int waitMs = readWaitMs();
            if (waitMs < 0 || !waitReadable(waitMs))
                return -1;
        }
        // End of stream and direct reads return as they are; only buffered data is copied out
        // below.
        if (got == 0 || target == ptr)
            return got;
        m_readStart = 0;
        m_readEnd = static_cast<size_t>(got);
    }
    const size_t count = std::min(size, m_readEnd - m_readStart);
    std::memcpy(ptr, m_readBuffer.get() + m_readStart, count);
    m_readStart += count;
    return static_cast<ssize_t>(count);
}

ssize_t ConnectionStream::write(const char* ptr, size_t size)
{
    if (m_failed)
        return -1;
    // Small pieces accumulate. The piece that would overflow the 16 KiB buffer goes out together
    // with what is pending in one sendAll without being copied: 15 KiB pending plus a 2 KiB piece
    // leave as two iovecs.
    if (m_pending.size() + size <= gatherCapacity) {
        m_pending.append(ptr, size);
        return static_cast<ssize_t>(size);
    }
    if (!sendAll(m_pending.data(), m_pending.size(), ptr, size))
        return -1;
    m_pending.clear();
    return static_cast<ssize_t>(size);
}

bool ConnectionStream::flush()
{
    if (m_failed)
        return false;
    if (m_pending.empty())
        return true;
    const bool sent = sendAll(m_pending.data(), m_pending.size(), nullptr, 0);
    // The pending bytes are dropped even when sending failed; m_failed is then set, so nothing
    // further is sent.
    m_pending.clear();
    return sent;
}

bool ConnectionStream::sendFile(int fd, size_t size)
{
    // The headers go out on their own: holding them back with MSG_MORE for the file to join
    // them made single-client latency worse (p99 10 ms against 1 ms) and gained nothing.
    if (!m_pending.empty()) {
        const bool sent = sendAll(m_pending.data(), m_pending.size(), nullptr, 0);
        m_pending.clear();
        if (!sent)
            return false;
    }
    if (m_tls) {
        // The file goes through OpenSSL in record-sized pieces.
        char piece[16 * 1024];
        for (size_t offset = 0; offset < size;) {
            // pread at explicit offsets reads from the file's start whatever the descriptor's
            // current position.
            const ssize_t got = ::pread(fd, piece, std::min(sizeof piece, size - offset), static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR)
                continue;
            // A zero read means the file is shorter than size; the announced length can no longer
            // be met, so the connection fails.
            if (got <= 0) {
                m_failed = true;
                return false;
            }
            if (!sendTLS(piece, static_cast<size_t>(got)))
                return false;
            offset += static_cast<size_t>(got);
        }
        return true;
    }
    off_t offset = 0;
    while (static_cast<size_t>(offset) < size) {
        // sendfile advances offset itself, so a partial send just loops with the remainder; a
        // return of 0 falls through to failure.
        const ssize_t sent = ::sendfile(m_socket, fd, &offset, size - static_cast<size_t>(offset));
        if (sent > 0)
            continue;
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && pollFor(POLLOUT, m_ioTimeoutMs))
            continue;
        m_failed = true; // the client went away, or the file is shorter than announced
        return false;
    }
    return true;
}

bool ConnectionStream::sendTLS(const char* data, size_t size)
{
    if (m_failed)
        return false;
    while (size > 0) {
        ERR_clear_error();
        const int sent = SSL_write(m_tls, data, static_cast<int>(std::min<size_t>(size, INT_MAX)));
        if (sent > 0) {
            data += sent;
            size -= static_cast<size_t>(sent);
            continue;
        }
        // SSL_write may need to read, for example during a key update, before it can write; the
        // poll follows OpenSSL's request and the same data is retried afterwards.
        const int error = SSL_get_error(m_tls, sent);
        short events = 0;
        if (error == SSL_ERROR_WANT_WRITE)
            events = POLLOUT;
        else if (error == SSL_ERROR_WANT_READ)
            events = POLLIN;
        if (!events || !pollFor(events, m_ioTimeoutMs)) {
            ERR_clear_error();
            m_failed = true;
            return false;
        }
    }
    return true;
}

bool ConnectionStream::sendAll(const char* first, size_t firstSize, const char* second, size_t secondSize, int flags)
{
    // Over TLS the pieces go out one after the other; sendTLS with size 0 returns at once, true
    // unless the session has already failed.
    if (m_tls)
        return sendTLS(first, firstSize) && sendTLS(second, secondSize);
    iovec pieces[2] = { { const_cast<char*>(first), firstSize }, { const_cast<char*>(second), secondSize } };
    // Empty pieces are skipped so sendmsg is never called with nothing to send.
    size_t index = firstSize ? 0 : 1;
    while (index < 2) {
        if (pieces[index].iov_len == 0) {
            ++index;
            continue;
        }
        msghdr message {};
        message.msg_iov = pieces + index;
        message.msg_iovlen = 2 - index;
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of SIGPIPE; MSG_DONTWAIT keeps every
        // wait in pollFor, under the I/O timeout.
        const ssize_t sent = ::sendmsg(m_socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT | flags);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && pollFor(POLLOUT, m_ioTimeoutMs))
                continue;
            m_failed = true;
            return false;
        }
        // Consumes the pieces the sent count covers and advances into a partly sent one: with
        // pieces of 10 and 20 bytes and 15 sent, the second resumes 5 bytes in with 15 left.
        size_t left = static_cast<size_t>(sent);
        while (index < 2 && left >= pieces[index].iov_len) {
            left -= pieces[index].iov_len;
            ++index;
        }
        if (index < 2) {
            pieces[index].iov_base = static_cast<char*>(pieces[index].iov_base) + left;
            pieces[index].iov_len -= left;
        }
    }
    return true;
}

void ConnectionStream::lingerAndDiscard()
{
    // Pending response bytes and the TLS close_notify must go out before the write side is shut,
    // since nothing can be sent after it.
    flush();
    closeTLS();
    ::shutdown(m_socket, SHUT_WR);
    // Up to a second and 1 MiB: enough for a client to read the response of a refused body.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    size_t discarded = 0;
    while (discarded < 1024 * 1024) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || !pollFor(POLLIN, static_cast<int>(left)))
            return;
        // Reads raw socket bytes even over TLS, since they are only thrown away.
        const ssize_t got = ::recv(m_socket, m_readBuffer.get(), readCapacity, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            return;
        discarded += static_cast<size_t>(got);
    }
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const
{
    // The first call caches the lookup; if getpeername fails, the cache holds an empty ip and port
    // -1 and is not retried.
    if (!m_remote) {
        sockaddr_storage address {};
        socklen_t length = sizeof address;
        m_remote.emplace(std::string(), -1);
        if (::getpeername(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            describeAddress(address, m_remote->first, m_remote->second);
    }
    ip = m_remote->first;
    port = m_remote->second;
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const
{
    if (!m_local) {
        sockaddr_storage address {};
        socklen_t length = sizeof address;
        m_local.emplace(std::string(), -1);
        if (::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            describeAddress(address, m_local->first, m_local->second);
    }
    ip = m_local->first;
    port = m_local->second;
}

int ConnectionStream::socket() const
{
    return m_socket;
}

}

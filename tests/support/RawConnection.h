#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>

namespace vexo::test {

// A raw client connection to a service on this machine, from a chosen local address: every
// address of 127.0.0.0/8 is ours, so each one is another client (IPv6 addresses too, where
// they are configured). Blocking; every wait is bounded by the caller.
class RawConnection {
public:
    struct Options {
        const char* from { "127.0.0.1" };
        const char* to { nullptr }; // default: the loopback address of `from`'s family
        // A small receive buffer makes a slow reader whose replies back up at once.
        int receiveBuffer { 0 };
    };

    RawConnection(int port, const char* from = "127.0.0.1")
        : RawConnection(port, Options { from })
    {
    }

    RawConnection(int port, const Options& options)
    {
        const bool v6 = std::strchr(options.from, ':') != nullptr;
        m_fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (options.receiveBuffer > 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &options.receiveBuffer, sizeof options.receiveBuffer);
        if (v6) {
            sockaddr_in6 local {};
            local.sin6_family = AF_INET6;
            ::inet_pton(AF_INET6, options.from, &local.sin6_addr);
            sockaddr_in6 remote {};
            remote.sin6_family = AF_INET6;
            remote.sin6_port = htons(static_cast<uint16_t>(port));
            ::inet_pton(AF_INET6, options.to ? options.to : "::1", &remote.sin6_addr);
            m_connected = ::bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0
                && ::connect(m_fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0;
        } else {
            sockaddr_in local {};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, options.from, &local.sin_addr);
            sockaddr_in remote {};
            remote.sin_family = AF_INET;
            remote.sin_port = htons(static_cast<uint16_t>(port));
            ::inet_pton(AF_INET, options.to ? options.to : "127.0.0.1", &remote.sin_addr);
            m_connected = ::bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0
                && ::connect(m_fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0;
        }
    }
    ~RawConnection() { ::close(m_fd); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return m_connected; }
    int fd() const { return m_fd; }

    bool send(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            bytes.remove_prefix(static_cast<size_t>(sent));
        }
        return true;
    }

    // Reads what has arrived, waiting at most `seconds` for the first byte; false once the
    // connection has ended (what arrived before is kept).
    bool receive(double seconds)
    {
        pollfd readable { m_fd, POLLIN, 0 };
        if (::poll(&readable, 1, static_cast<int>(seconds * 1000)) <= 0)
            return true;
        char buffer[65536];
        const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got <= 0)
            return false;
        m_received.append(buffer, static_cast<size_t>(got));
        return true;
    }

    // Reads until `marker` has arrived or the connection ends (at most `seconds` of silence).
    bool receiveUntil(std::string_view marker, double seconds = 30)
    {
        while (m_received.find(marker) == std::string::npos) {
            const size_t before = m_received.size();
            if (!receive(seconds) || m_received.size() == before)
                return m_received.find(marker) != std::string::npos;
        }
        return true;
    }

    // Reads until the service closes the connection; false after `seconds` of silence.
    bool receiveUntilClosed(double seconds = 30)
    {
        for (;;) {
            const size_t before = m_received.size();
            if (!receive(seconds))
                return true;
            if (m_received.size() == before)
                return false;
        }
    }

    const std::string& received() const { return m_received; }

private:
    int m_fd { -1 };
    bool m_connected { false };
    std::string m_received;
};

}

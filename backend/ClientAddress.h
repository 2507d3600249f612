#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace vexo::backend {

// Who a connection counts as for the per-client limits and the upload quota: an IPv4 address
// as it is, an IPv6 address by its /64 (one site or one subscriber usually has a whole /64, so
// counting its addresses apart would give one machine as many shares as it likes). An IPv4
// address seen on an IPv6 socket (::ffff:a.b.c.d) counts as that IPv4 address.
class ClientAddress {
public:
    ClientAddress() = default;
    static ClientAddress from(const sockaddr* address, socklen_t length);

    // The address as the client used it ("127.0.0.2", "2001:db8::1"), for the request log.
    std::string text() const;

    struct Key {
        // Family, then 4 or 8 bytes of address; the rest zero.
        std::array<uint8_t, 9> bytes {};
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& key) const;
    };
    const Key& key() const { return m_key; }

private:
    Key m_key {};
    // The whole address (IPv4 in the first 4 bytes), for text().
    std::array<uint8_t, 16> m_address {};
    bool m_isIPv6 { false };
};

}

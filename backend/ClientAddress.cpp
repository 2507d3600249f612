/*
 * Turns a socket's peer address into the per-client key and a printable address, and hashes keys
 * for unordered containers.
 */
#include "backend/ClientAddress.h"

#include <arpa/inet.h>

#include <cstring>

namespace vexo::backend {

ClientAddress ClientAddress::from(const sockaddr* address, socklen_t length)
{
    ClientAddress client;
    if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        const auto& v6 = *reinterpret_cast<const sockaddr_in6*>(address);
        if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
            // Bytes 12 to 15 of a mapped address ::ffff:a.b.c.d hold a.b.c.d, so it is stored and
            // keyed as plain IPv4.
            std::memcpy(client.m_address.data(), v6.sin6_addr.s6_addr + 12, 4);
        } else {
            client.m_isIPv6 = true;
            std::memcpy(client.m_address.data(), v6.sin6_addr.s6_addr, 16);
        }
    } else if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        const auto& v4 = *reinterpret_cast<const sockaddr_in*>(address);
        std::memcpy(client.m_address.data(), &v4.sin_addr, 4);
    }
    client.m_key.bytes[0] = client.m_isIPv6 ? 6 : 4;
    // The key takes the family byte, then 8 address bytes for IPv6 (the /64 prefix) or 4 for IPv4,
    // and leaves the rest zero; so 2001:db8::1 and 2001:db8::2 share a key.
    std::memcpy(client.m_key.bytes.data() + 1, client.m_address.data(), client.m_isIPv6 ? 8 : 4);
    return client;
}

std::string ClientAddress::text() const
{
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(m_isIPv6 ? AF_INET6 : AF_INET, m_address.data(), text, sizeof text);
    return text;
}

size_t ClientAddress::KeyHash::operator()(const Key& key) const
{
    // FNV-1a over the nine bytes.
    uint64_t hash = 1469598103934665603ULL;
    for (const uint8_t byte : key.bytes) {
        hash ^= byte;
        hash *= 1099511628211ULL;
    }
    return static_cast<size_t>(hash);
}

}

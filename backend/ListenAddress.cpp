/*
 * Parses and prints the HOST:PORT form, splitting at the last colon so that IPv6 colons stay in
 * the host; "[::1]:8080" gives host ::1 and port 8080.
 */
#include "backend/ListenAddress.h"

#include <charconv>

namespace vexo::backend {

std::optional<ListenAddress> ListenAddress::parse(std::string_view text)
{
    const auto colon = text.rfind(':');
    // No colon, or an empty host as in ":80", is refused, so host is never empty and front() below
    // is safe.
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    std::string_view host = text.substr(0, colon);
    const std::string_view portText = text.substr(colon + 1);

    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']')
            return std::nullopt;
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
        return std::nullopt; // an IPv6 host must be in brackets
    }
    for (const char c : host) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':' || c == '_';
        if (!allowed)
            return std::nullopt;
    }

    int port = -1;
    const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // from_chars accepts a minus sign, so "-1" parses and is then refused by the range check.
    // "+80", "80x" and an empty port are refused as well.
    if (portText.empty() || error != std::errc {} || end != portText.data() + portText.size() || port < 0 || port > 65535)
        return std::nullopt;
    return ListenAddress { std::string(host), port };
}

std::string ListenAddress::toString() const
{
    // Only an IPv6 host holds a colon, so it gets its brackets back.
    const bool isIPv6 = host.find(':') != std::string::npos;
    return (isIPv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}

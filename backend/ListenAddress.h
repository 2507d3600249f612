#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexo::backend {

// "HOST:PORT", with an IPv6 host in brackets ("[::1]:8080"). Port 0 asks for a free port.
struct ListenAddress {
    std::string host { "127.0.0.1" };
    int port { 8080 };

    static std::optional<ListenAddress> parse(std::string_view text);
    // The same form that parse() reads.
    std::string toString() const;
};

}

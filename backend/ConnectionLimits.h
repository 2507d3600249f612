#pragma once

#include "backend/ClientAddress.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <unordered_map>

namespace vexo::backend {

// How many connections are open, in all and per client (ClientAddress), against their caps.
// Shared by every event thread.
class ConnectionLimits {
public:
    ConnectionLimits(size_t maxConnections, size_t maxPerClient);

    enum class Admission { Admitted, ClientFull, ServerFull };
    Admission admit(const ClientAddress& client);
    void release(const ClientAddress& client);
    size_t open() const;
    // Waits until no connection is open, or until `deadline`.
    void waitUntilNoneOpen(std::chrono::steady_clock::time_point deadline);

private:
    const size_t m_maxConnections;
    const size_t m_maxPerClient;
    mutable std::mutex m_mutex;
    std::condition_variable m_allClosed;
    size_t m_open { 0 };
    std::unordered_map<ClientAddress::Key, size_t, ClientAddress::KeyHash> m_byClient;
};

}

/*
 * Counts open connections, in total and per client key, under one mutex, and refuses admission
 * past either cap. release undoes one admit and wakes waitUntilNoneOpen once the total reaches
 * zero. The per-client counts always sum to m_open.
 */
#include "backend/ConnectionLimits.h"

namespace vexo::backend {

ConnectionLimits::ConnectionLimits(size_t maxConnections, size_t maxPerClient)
    : m_maxConnections(maxConnections)
    , m_maxPerClient(maxPerClient)
{
}

ConnectionLimits::Admission ConnectionLimits::admit(const ClientAddress& client)
{
    std::lock_guard lock(m_mutex);
    if (m_open >= m_maxConnections)
        return Admission::ServerFull;
    // operator[] inserts a zero count for a new client; if the cap is zero the client is refused,
    // and the empty entry is erased so the map does not grow.
    auto& count = m_byClient[client.key()];
    if (count >= m_maxPerClient) {
        if (count == 0)
            m_byClient.erase(client.key());
        return Admission::ClientFull;
    }
    ++count;
    ++m_open;
    return Admission::Admitted;
}

void ConnectionLimits::release(const ClientAddress& client)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_byClient.find(client.key());
    // A release with no matching entry is ignored, which keeps m_open from dropping below the sum
    // of the per-client counts.
    if (found == m_byClient.end())
        return;
    --m_open;
    if (--found->second == 0)
        m_byClient.erase(found);
    if (m_open == 0)
        m_allClosed.notify_all();
}

void ConnectionLimits::waitUntilNoneOpen(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    m_allClosed.wait_until(lock, deadline, [this] { return m_open == 0; });
}

size_t ConnectionLimits::open() const
{
    std::lock_guard lock(m_mutex);
    return m_open;
}

}

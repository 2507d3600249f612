#include "backend/UploadQuota.h"

#include <algorithm>
#include <cmath>

namespace vexo::backend {

UploadQuota::UploadQuota(uint64_t bytesPerPeriod, double periodSeconds)
    : m_capacity(static_cast<double>(bytesPerPeriod))
    , m_bytesPerSecond(static_cast<double>(bytesPerPeriod) / periodSeconds)
{
}

UploadQuota::Verdict UploadQuota::take(const ClientAddress& client, uint64_t bytes, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    if (m_buckets.size() >= m_pruneAt)
        forgetFullBuckets(now);
    auto [found, added] = m_buckets.try_emplace(client.key(), Bucket { m_capacity, now });
    Bucket& bucket = found->second;
    if (!added) {
        const double elapsed = std::chrono::duration<double>(now - bucket.updated).count();
        bucket.bytes = std::min(m_capacity, bucket.bytes + std::max(0.0, elapsed) * m_bytesPerSecond);
        bucket.updated = now;
    }
    // A body larger than the whole bucket (the multipart framing around the largest picture)
    // takes the whole bucket.
    const double wanted = std::min(static_cast<double>(bytes), m_capacity);
    if (wanted <= bucket.bytes) {
        bucket.bytes -= wanted;
        return {};
    }
    const double missing = wanted - bucket.bytes;
    return { false, static_cast<uint64_t>(std::max(1.0, std::ceil(missing / m_bytesPerSecond))) };
}

void UploadQuota::forgetFullBuckets(Clock::time_point now)
{
    // A bucket that has refilled says nothing a new one would not: only those in use stay,
    // so the map grows with the clients of the last period, not with every client ever seen.
    std::erase_if(m_buckets, [&](const auto& entry) {
        const double elapsed = std::chrono::duration<double>(now - entry.second.updated).count();
        return entry.second.bytes + elapsed * m_bytesPerSecond >= m_capacity;
    });
    m_pruneAt = std::max<size_t>(1024, m_buckets.size() * 2);
}

}

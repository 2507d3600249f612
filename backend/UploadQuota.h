#pragma once

#include "backend/ClientAddress.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace vexo::backend {

// Bytes each client (ClientAddress) may upload per period: a bucket of `bytesPerPeriod` that
// refills evenly over the period. A person's uploads never drain it; a script filling the
// disk does, and is then told how long to wait.
class UploadQuota {
public:
    using Clock = std::chrono::steady_clock;

    UploadQuota(uint64_t bytesPerPeriod, double periodSeconds);

    // Takes `bytes` from the client's bucket when they are there. Otherwise takes nothing and
    // returns the whole seconds until they will be (at least 1).
    struct Verdict {
        bool allowed { true };
        uint64_t retryAfterSeconds { 0 };
    };
    Verdict take(const ClientAddress& client, uint64_t bytes, Clock::time_point now = Clock::now());

private:
    struct Bucket {
        double bytes { 0 };
        Clock::time_point updated {};
    };
    void forgetFullBuckets(Clock::time_point now);

    const double m_capacity;
    const double m_bytesPerSecond;
    std::mutex m_mutex;
    std::unordered_map<ClientAddress::Key, Bucket, ClientAddress::KeyHash> m_buckets;
    size_t m_pruneAt { 1024 };
};

}

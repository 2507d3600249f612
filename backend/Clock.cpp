/*
 * Reads the system clock as Unix seconds and waits on one mutex and condition variable that every
 * waiter shares.
 */
#include "backend/Clock.h"

#include <chrono>

namespace vexo::backend {

double SystemClock::now() const
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool SystemClock::waitUntil(double deadline, const std::function<bool()>& stopped)
{
    const auto until = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(deadline)));
    std::unique_lock lock(m_mutex);
    // wait_until returns what stopped() last gave, so it is negated: a deadline reached while
    // stopped() is still false gives true.
    return !m_wake.wait_until(lock, until, stopped);
}

void SystemClock::wake()
{
    std::lock_guard lock(m_mutex);
    m_wake.notify_all();
}

}

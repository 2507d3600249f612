/*
 * Real steady-clock seconds, and the virtual clock's forward-only advance.
 */
#include "kit/foundation/Clock.h"

#include <chrono>

namespace kit {

double RealClock::now() const
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void VirtualClock::advanceTo(double time)
{
    double current = m_now.load();
    // A lost race reloads current and retries until time is no longer ahead.
    while (time > current && !m_now.compare_exchange_weak(current, time)) { }
}

}

#pragma once

#include "backend/Clock.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>

namespace vexo::test {

// A backend clock that moves only when the test says. advance() returns once every waiter
// it made due has done its work and is waiting again (or after a bounded real time), so a
// test reads the outcome of a sweep straight after moving the clock.
class ManualClock final : public backend::Clock {
public:
    explicit ManualClock(double start = 1'000'000)
        : m_now(start)
    {
    }

    double now() const override
    {
        std::lock_guard lock(m_mutex);
        return m_now;
    }

    bool waitUntil(double deadline, const std::function<bool()>& stopped) override
    {
        std::unique_lock lock(m_mutex);
        // A waiter that advance() set going is back: its work is done.
        if (m_running > 0)
            --m_running;
        const auto waiting = m_deadlines.insert(deadline);
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return stopped() || m_now >= deadline; });
        m_deadlines.erase(waiting);
        m_changed.notify_all();
        return !stopped();
    }

    void wake() override
    {
        std::lock_guard lock(m_mutex);
        m_changed.notify_all();
    }

    // Waits for a waiter, moves the clock on and waits until the waiters it made due are
    // waiting again. False when that took longer than a few seconds of real time.
    bool advance(double seconds)
    {
        constexpr auto limit = std::chrono::seconds(10);
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, limit, [&] { return !m_deadlines.empty(); }))
            return false;
        m_now += seconds;
        for (const double deadline : m_deadlines)
            m_running += deadline <= m_now ? 1 : 0;
        m_changed.notify_all();
        return m_changed.wait_for(lock, limit, [&] { return m_running == 0; });
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    double m_now { 0 };
    std::multiset<double> m_deadlines;
    int m_running { 0 };
};

}

#pragma once

#include <atomic>
#include <memory>

namespace kit {

// Monotonic time in seconds. The run loop reads time through a clock so that tests can
// replace the real one with a virtual clock that only moves when they advance it.
class Clock {
public:
    virtual ~Clock() = default;
    virtual double now() const = 0;
};

class RealClock final : public Clock {
public:
    double now() const override;
};

class VirtualClock final : public Clock {
public:
    explicit VirtualClock(double start = 1000.0)
        : m_now(start)
    {
    }
    double now() const override { return m_now.load(); }
    // Moves time forward to `time`; never backwards.
    void advanceTo(double time);
    void advanceBy(double seconds) { advanceTo(now() + seconds); }

private:
    std::atomic<double> m_now { 0 };
};

}

#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace vexo::backend {

// The time that uploads age by, in Unix seconds, and a way to wait for a time on it. The
// service runs on the system clock; tests hand it a clock they move themselves, so what
// happens as uploads age needs no real waiting.
class Clock {
public:
    virtual ~Clock() = default;
    virtual double now() const = 0;
    // Blocks until now() reaches `deadline` (returns true) or `stopped()` holds (returns
    // false). `stopped` is read under the clock's lock, so a caller that makes it true and
    // then calls wake() is never missed.
    virtual bool waitUntil(double deadline, const std::function<bool()>& stopped) = 0;
    // Makes every waitUntil() under way look at `stopped` again.
    virtual void wake() = 0;
};

class SystemClock final : public Clock {
public:
    static std::shared_ptr<SystemClock> create() { return std::make_shared<SystemClock>(); }

    double now() const override;
    bool waitUntil(double deadline, const std::function<bool()>& stopped) override;
    void wake() override;

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
};

}

#pragma once

#include "kit/foundation/RunLoop.h"

#include <any>
#include <functional>
#include <memory>

namespace kit {

// A timer served by the main run loop. Created unscheduled (then added with
// RunLoop::addTimer) or scheduled at once. While scheduled, the loop keeps it alive; when it
// fires (non-repeating) or is invalidated it lets go of its callback and user information, so
// whatever they hold is released. Scheduled, fired and invalidated on the main thread.
class Timer : public std::enable_shared_from_this<Timer> {
public:
    using Callback = std::function<void(Timer&)>;

    static std::shared_ptr<Timer> create(double interval, Callback callback, std::any userInfo = {}, bool repeats = false);
    static std::shared_ptr<Timer> scheduled(double interval, bool repeats, Callback callback);

    void invalidate();
    bool isValid() const { return m_valid; }
    double timeInterval() const { return m_interval; }
    bool repeats() const { return m_repeats; }
    // The loop time at which the timer fires next (0 before it is scheduled).
    double fireDate() const { return m_fireDate; }
    const std::any& userInfo() const { return m_userInfo; }

    Timer(double interval, Callback callback, std::any userInfo, bool repeats);

private:
    friend class RunLoop;
    void schedule(RunLoop& loop);
    void fireFromLoop();

    double m_interval { 0 };
    Callback m_callback;
    std::any m_userInfo;
    bool m_repeats { false };
    bool m_valid { true };
    double m_fireDate { 0 };
    RunLoop* m_loop { nullptr };
    RunLoop::TimerID m_pending { 0 };
};

}

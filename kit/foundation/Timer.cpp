/*
 * A one-shot or repeating timer that runs on a RunLoop. Scheduling posts a loop timer whose task
 * holds a shared pointer to the Timer, so the loop keeps it alive until that task has run or been
 * cancelled. Each firing clears the pending id, calls the callback and then either posts the next
 * firing or invalidates the timer. Invalidation cancels any pending loop timer and lets go of the
 * callback and user information.
 */
#include "kit/foundation/Timer.h"

#include "kit/foundation/Assertions.h"

namespace kit {

Timer::Timer(double interval, Callback callback, std::any userInfo, bool repeats)
    : m_interval(interval)
    , m_callback(std::move(callback))
    , m_userInfo(std::move(userInfo))
    , m_repeats(repeats)
{
}

std::shared_ptr<Timer> Timer::create(double interval, Callback callback, std::any userInfo, bool repeats)
{
    return std::make_shared<Timer>(interval, std::move(callback), std::move(userInfo), repeats);
}

std::shared_ptr<Timer> Timer::scheduled(double interval, bool repeats, Callback callback)
{
    auto timer = create(interval, std::move(callback), {}, repeats);
    RunLoop::main().addTimer(timer);
    return timer;
}

void Timer::schedule(RunLoop& loop)
{
    ASSERT(isMainThread());
    // Loop timer ids start at 1, so a nonzero m_pending means a firing is already posted and
    // scheduling twice does nothing.
    if (!m_valid || m_pending)
        return;
    m_loop = &loop;
    m_fireDate = loop.now() + std::max(0.0, m_interval);
    m_pending = loop.postAt(m_fireDate, [self = shared_from_this()] { self->fireFromLoop(); });
}

void Timer::fireFromLoop()
{
    // The loop has already removed this entry, so the id is cleared before anything could try to
    // cancel it.
    m_pending = 0;
    if (!m_valid)
        return;
    // Keep the callback alive while it runs, even if it invalidates this timer.
    auto callback = m_callback;
    if (callback)
        callback(*this);
    if (m_repeats && m_valid && m_loop) {
        // Advances from the previous fire date, not from now, so lateness does not add up; with
        // interval 0.5 first fired at 10, the next dates are 10.5 and 11, and the 1e-4 floor keeps
        // each deadline above the last.
        m_fireDate += std::max(m_interval, 1e-4);
        m_pending = m_loop->postAt(m_fireDate, [self = shared_from_this()] { self->fireFromLoop(); });
        return;
    }
    invalidate();
}

void Timer::invalidate()
{
    ASSERT(isMainThread());
    m_valid = false;
    if (m_pending && m_loop)
        m_loop->cancel(m_pending);
    m_pending = 0;
    // Moved into locals so that what they hold is destroyed at the end of this call, after the
    // timer's own state is already cleared.
    auto callback = std::move(m_callback);
    auto userInfo = std::move(m_userInfo);
    // A moved-from callback or any is not guaranteed to be empty, so both are cleared explicitly.
    m_callback = nullptr;
    m_userInfo.reset();
}

}

/*
 * The main run loop: a queue of posted tasks and a deadline-ordered map of timers, both guarded by
 * one mutex and served on the thread recorded as main. post and postAt add work and call wake,
 * which notifies the condition variable and calls the optional wake hook so an external event loop
 * can call runOneTurn. Each turn takes the queued tasks and the due timers out under the lock and
 * runs them after letting go of it. The headless drivers repeat turns, either jumping a virtual
 * clock from deadline to deadline or sleeping on the condition variable until the next deadline or
 * new work.
 */
#include "kit/foundation/RunLoop.h"

#include "kit/foundation/Assertions.h"
#include "kit/foundation/Timer.h"

#include <chrono>

namespace kit {

RunLoop::RunLoop()
    : m_clock(std::make_shared<RealClock>())
    , m_mainThread(std::this_thread::get_id())
{
}

RunLoop& RunLoop::main()
{
    // Created on first use and never destroyed, so the loop stays usable while other static
    // objects are torn down; the thread that makes this first call becomes the main thread.
    static RunLoop* loop = new RunLoop;
    return *loop;
}

bool RunLoop::isMainThread()
{
    // Always consults the main loop, whichever loop instance calls it.
    auto& loop = main();
    std::lock_guard lock(loop.m_mutex);
    return loop.m_mainThread == std::this_thread::get_id();
}

void RunLoop::adoptCurrentThread()
{
    std::lock_guard lock(m_mutex);
    m_mainThread = std::this_thread::get_id();
}

void RunLoop::setClock(std::shared_ptr<Clock> clock)
{
    {
        std::lock_guard lock(m_mutex);
        m_clock = std::move(clock);
    }
    // A new clock may change when the earliest timer falls due, so sleepers and the backend are
    // told to look again.
    wake();
}

std::shared_ptr<Clock> RunLoop::clock() const
{
    std::lock_guard lock(m_mutex);
    return m_clock;
}

double RunLoop::now() const
{
    return clock()->now();
}

std::shared_ptr<VirtualClock> RunLoop::virtualClock() const
{
    return std::dynamic_pointer_cast<VirtualClock>(clock());
}

void RunLoop::setWakeHook(std::function<void()> hook)
{
    std::lock_guard lock(m_mutex);
    m_wakeHook = std::move(hook);
}

void RunLoop::wake()
{
    // The hook is copied under the lock and called outside it, so a hook that posts or reads the
    // loop does not deadlock on the mutex.
    std::function<void()> hook;
    {
        std::lock_guard lock(m_mutex);
        hook = m_wakeHook;
    }
    m_condition.notify_all();
    if (hook)
        hook();
}

void RunLoop::post(Task task)
{
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    wake();
}

RunLoop::TimerID RunLoop::postAt(double deadline, Task task)
{
    TimerID id = 0;
    {
        std::lock_guard lock(m_mutex);
        id = m_nextTimerID++;
        // The sequence number breaks ties, so two timers with the same deadline fire in the order
        // they were posted.
        const auto key = std::make_pair(deadline, m_sequence++);
        m_timers.emplace(key, PendingTimer { id, std::move(task) });
        m_timerKeys.emplace(id, key);
    }
    wake();
    return id;
}

// An unknown id (already fired or already cancelled) is ignored, because a timer leaves
// m_timerKeys when it is taken to run.
void RunLoop::cancel(TimerID id)
{
    Task dropped;
    {
        std::lock_guard lock(m_mutex);
        const auto key = m_timerKeys.find(id);
        if (key == m_timerKeys.end())
            return;
        auto timer = m_timers.find(key->second);
        dropped = std::move(timer->second.task);
        m_timers.erase(timer);
        m_timerKeys.erase(key);
    }
    // `dropped` may own objects whose destructors post; release it outside the lock.
}

void RunLoop::addTimer(const std::shared_ptr<Timer>& timer, RunLoopMode)
{
    timer->schedule(*this);
}

std::vector<RunLoop::Task> RunLoop::takeDueWork()
{
    std::vector<Task> work;
    // Swapping out the whole task queue is what makes a task posted during this turn wait for the
    // next turn.
    std::lock_guard lock(m_mutex);
    work.swap(m_tasks);
    // The clock is read through m_clock directly because the mutex is already held and clock()
    // would lock it again.
    const double now = m_clock->now();
    // Takes timers in key order, so due timers run after the posted tasks and in deadline order:
    // with now at 5, timers at 3 and 4 run here and one at 6 stays.
    while (!m_timers.empty() && m_timers.begin()->first.first <= now) {
        auto node = m_timers.extract(m_timers.begin());
        m_timerKeys.erase(node.mapped().id);
        work.push_back(std::move(node.mapped().task));
    }
    return work;
}

bool RunLoop::runOneTurn()
{
    ASSERT(isMainThread());
    auto work = takeDueWork();
    for (auto& task : work) {
        if (task)
            task();
        // Release what the task captured before the next one runs.
        task = nullptr;
    }
    // Counts empty tasks too, so a turn that only found null tasks still reports that something
    // ran.
    return !work.empty();
}

bool RunLoop::hasWorkDueNow() const
{
    std::lock_guard lock(m_mutex);
    if (!m_tasks.empty())
        return true;
    return !m_timers.empty() && m_timers.begin()->first.first <= m_clock->now();
}

std::optional<double> RunLoop::nextDeadline() const
{
    std::lock_guard lock(m_mutex);
    if (m_timers.empty())
        return std::nullopt;
    return m_timers.begin()->first.first;
}

void RunLoop::runUntilIdle()
{
    // Stops at the first turn that found nothing; a task that keeps posting more tasks keeps this
    // loop going.
    while (runOneTurn()) { }
}

void RunLoop::runFor(double seconds)
{
    ASSERT(isMainThread());
    // The target is fixed at the start on the loop's clock, so time spent running tasks counts
    // against `seconds`.
    const double target = now() + seconds;
    auto virtualTime = virtualClock();
    while (true) {
        runUntilIdle();
        const auto next = nextDeadline();
        if (virtualTime) {
            // With a virtual clock starting at 0 and runFor(1), timers at 0.3 and 2: the clock
            // moves to 0.3 and that timer runs, then the clock moves to 1 and the timer at 2 is
            // left pending.
            if (next && *next <= target) {
                virtualTime->advanceTo(*next);
                continue;
            }
            virtualTime->advanceTo(target);
            runUntilIdle();
            return;
        }
        const double current = now();
        if (current >= target)
            return;
        const double wakeAt = next ? std::min(*next, target) : target;
        std::unique_lock lock(m_mutex);
        // Sleeps until the earlier of the next deadline and the target; a posted task ends the
        // wait at once, and any other wakeup just goes around the loop again.
        m_condition.wait_for(lock, std::chrono::duration<double>(std::max(0.0, wakeAt - current)), [&] { return !m_tasks.empty(); });
    }
}

bool RunLoop::runUntil(const std::function<bool()>& predicate, double realTimeoutSeconds)
{
    ASSERT(isMainThread());
    // The limit is measured on the steady clock, so a virtual clock that never moves cannot make
    // this wait forever.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(realTimeoutSeconds));
    const bool isVirtual = virtualClock() != nullptr;
    while (true) {
        runUntilIdle();
        if (predicate())
            return true;
        if (std::chrono::steady_clock::now() >= limit)
            return false;
        std::unique_lock lock(m_mutex);
        // The predicate may change on another thread without posting here: look again soon.
        auto wakeAt = std::min(limit, std::chrono::steady_clock::now() + std::chrono::milliseconds(2));
        // A virtual deadline does not shorten the wait because virtual time does not advance here;
        // with the real clock the wait also ends when the earliest timer falls due.
        if (!isVirtual && !m_timers.empty()) {
            const double delay = std::max(0.0, m_timers.begin()->first.first - m_clock->now());
            wakeAt = std::min(wakeAt, std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(delay)));
        }
        m_condition.wait_until(lock, wakeAt, [&] { return !m_tasks.empty(); });
    }
}

void RunLoop::run()
{
    ASSERT(isMainThread());
    {
        std::lock_guard lock(m_mutex);
        // The flag is cleared at the start, so a stop() made before run() does not end this run.
        m_stopRequested = false;
    }
    while (true) {
        runUntilIdle();
        std::unique_lock lock(m_mutex);
        if (m_stopRequested)
            return;
        auto ready = [&] {
            return m_stopRequested || !m_tasks.empty() || (!m_timers.empty() && m_timers.begin()->first.first <= m_clock->now());
        };
        // With no timers the wait has no time limit and ends only on a notification that finds a
        // task or a stop request.
        if (m_timers.empty()) {
            m_condition.wait(lock, ready);
        } else {
            const double delay = std::max(0.0, m_timers.begin()->first.first - m_clock->now());
            m_condition.wait_for(lock, std::chrono::duration<double>(delay), ready);
        }
    }
}

void RunLoop::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopRequested = true;
    }
    wake();
}

void RunLoop::resetForTesting()
{
    // Moved into locals so their destructors run after the lock is released; the id counter is not
    // reset, so an old id cannot match a timer posted later.
    std::vector<Task> tasks;
    std::map<std::pair<double, uint64_t>, PendingTimer> timers;
    {
        std::lock_guard lock(m_mutex);
        tasks.swap(m_tasks);
        timers.swap(m_timers);
        m_timerKeys.clear();
        m_stopRequested = false;
    }
}

}

#pragma once

#include "kit/foundation/Clock.h"
#include "kit/foundation/Function.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace kit {

class Timer;

// Modes exist for the callers' sake: the loop never runs in a restricted mode, so a timer
// added in any mode also fires while a gesture is being tracked.
enum class RunLoopMode { Default, Common };

// The main run loop: a queue of tasks and a set of timers, served on the main thread (the
// thread that first reached the loop, or the one that adopted it).
// Posting is thread-safe and wakes the loop. A task posted during a turn runs on a later
// turn, never inside the current one. The loop is driven either by the headless ways
// below (run, runFor, runUntilIdle, runUntil) or by a backend that calls runOneTurn from
// its own event loop and is told through the wake hook when there is new work.
class RunLoop {
public:
    using Task = Function<void()>;
    using TimerID = uint64_t;

    static RunLoop& main();
    static bool isMainThread();

    // Makes the calling thread the main thread (the one that owns the loop).
    void adoptCurrentThread();

    // The clock the loop and DispatchTime read (real by default).
    void setClock(std::shared_ptr<Clock> clock);
    std::shared_ptr<Clock> clock() const;
    double now() const;
    // The virtual clock when one is installed, else null.
    std::shared_ptr<VirtualClock> virtualClock() const;

    // Called (from any thread) whenever new work arrives or the earliest deadline moves.
    void setWakeHook(std::function<void()> hook);

    // Runs `task` on a later turn of the loop.
    void post(Task task);
    // Runs `task` on the first turn at or after `deadline` (a time of the loop's clock).
    TimerID postAt(double deadline, Task task);
    void cancel(TimerID id);

    // Keeps the timer alive and fires it at its fire date until it fires (non-repeating) or is
    // invalidated.
    void addTimer(const std::shared_ptr<Timer>& timer, RunLoopMode mode = RunLoopMode::Default);

    // One turn: the tasks posted before the turn began, then the timers due by now, in
    // deadline order. Returns whether anything ran.
    bool runOneTurn();
    bool hasWorkDueNow() const;
    std::optional<double> nextDeadline() const;

    // Headless driving.
    // Runs turns until nothing is due now; timers in the future are left alone.
    void runUntilIdle();
    // Runs everything that falls due within `seconds` of the loop's clock. With a virtual clock
    // time jumps from deadline to deadline; with the real clock the thread sleeps.
    void runFor(double seconds);
    // Runs the loop until `predicate` holds or `realTimeoutSeconds` of real time pass, waiting
    // for work from other threads (network replies) without spinning. With a virtual clock,
    // timers due at the current virtual time run but virtual time does not advance.
    bool runUntil(const std::function<bool()>& predicate, double realTimeoutSeconds = 10);
    // Runs until stop() is called (real-time use, e.g. a headless process).
    void run();
    void stop();

    // Drops every pending task and timer (for tests that run several cases on the loop).
    void resetForTesting();

private:
    RunLoop();
    void wake();
    std::vector<Task> takeDueWork();

    struct PendingTimer {
        TimerID id { 0 };
        Task task;
    };

    mutable std::mutex m_mutex;
    std::condition_variable m_condition;
    std::vector<Task> m_tasks;
    // Keyed by (deadline, sequence) so that equal deadlines keep their posting order.
    std::map<std::pair<double, uint64_t>, PendingTimer> m_timers;
    std::map<TimerID, std::pair<double, uint64_t>> m_timerKeys;
    uint64_t m_sequence { 0 };
    TimerID m_nextTimerID { 1 };
    std::shared_ptr<Clock> m_clock;
    std::function<void()> m_wakeHook;
    std::thread::id m_mainThread;
    bool m_stopRequested { false };
};

// Whether the calling thread is the one the main run loop runs on.
inline bool isMainThread()
{
    return RunLoop::isMainThread();
}

}

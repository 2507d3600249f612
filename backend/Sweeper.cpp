/*
 * Calls a task repeatedly on its own named thread, waiting an interval of the given clock before
 * each call. stop() raises a flag and wakes the clock so a wait in progress ends at once, then
 * joins the thread; the destructor calls stop(), and a second stop only wakes the clock again.
 */
#include "backend/Sweeper.h"

#include <pthread.h>

namespace vexo::backend {

Sweeper::Sweeper(double intervalSeconds, std::function<void()> task, std::shared_ptr<Clock> clock)
    : m_intervalSeconds(intervalSeconds)
    , m_task(std::move(task))
    , m_clock(std::move(clock))
    , m_thread(&Sweeper::run, this)
{
}

Sweeper::~Sweeper()
{
    stop();
}

void Sweeper::stop()
{
    m_stopping = true;
    m_clock->wake();
    if (m_thread.joinable())
        m_thread.join();
}

void Sweeper::run()
{
    pthread_setname_np(pthread_self(), "vexo-sweep");
    const auto stopped = [this] { return m_stopping.load(); };
    // The interval is counted from the end of the previous task, so a slow task pushes later runs
    // back rather than overlapping them.
    while (m_clock->waitUntil(m_clock->now() + m_intervalSeconds, stopped))
        m_task();
}

}

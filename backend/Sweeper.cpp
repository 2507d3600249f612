#include "backend/Sweeper.h"

#include <pthread.h>

#include <chrono>

namespace vexo::backend {

Sweeper::Sweeper(double intervalSeconds, std::function<void()> task)
    : m_intervalSeconds(intervalSeconds)
    , m_task(std::move(task))
    , m_thread(&Sweeper::run, this)
{
}

Sweeper::~Sweeper()
{
    stop();
}

void Sweeper::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void Sweeper::run()
{
    pthread_setname_np(pthread_self(), "vexo-sweep");
    const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(m_intervalSeconds));
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_wake.wait_for(lock, interval, [this] { return m_stopping; }))
            return;
        lock.unlock();
        m_task();
        lock.lock();
    }
}

}

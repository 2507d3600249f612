#include "backend/WorkerPool.h"

namespace vexo::backend {

WorkerPool::WorkerPool(size_t maxThreads)
    : m_maxThreads(maxThreads ? maxThreads : 1)
{
}

WorkerPool::~WorkerPool()
{
    shutdown();
}

void WorkerPool::enqueue(std::function<void()> job)
{
    {
        std::unique_lock lock(m_mutex);
        if (m_shuttingDown) {
            // Too late for the pool; the caller runs it rather than losing the connection.
            lock.unlock();
            job();
            return;
        }
        m_jobs.push_back(std::move(job));
        // Waiting threads each take one job; start one more when they are too few.
        if (m_jobs.size() > m_idle && m_threads.size() < m_maxThreads)
            m_threads.emplace_back(&WorkerPool::work, this);
    }
    m_wake.notify_one();
}

void WorkerPool::shutdown()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        m_shuttingDown = true;
        threads.swap(m_threads);
    }
    m_wake.notify_all();
    for (auto& thread : threads)
        thread.join();
}

void WorkerPool::work()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idle;
        m_wake.wait(lock, [this] { return !m_jobs.empty() || m_shuttingDown; });
        --m_idle;
        if (m_jobs.empty())
            return; // shutting down with nothing left
        auto job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

}

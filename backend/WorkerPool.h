#pragma once

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vexo::backend {

// The server's task queue. httplib runs one connection per task for as long as the connection
// is kept alive, so a fixed pool would make a new client wait behind idle ones; this pool
// starts another thread whenever every thread is busy, up to `maxThreads`, and keeps it.
class WorkerPool final : public httplib::TaskQueue {
public:
    explicit WorkerPool(size_t maxThreads);
    ~WorkerPool() override;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void enqueue(std::function<void()> job) override;
    // Runs the tasks already queued, then joins every thread.
    void shutdown() override;

private:
    void work();

    size_t m_maxThreads { 1 };
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
    size_t m_idle { 0 };
    bool m_shuttingDown { false };
};

}

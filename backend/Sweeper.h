#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vexo::backend {

// Runs a task every `intervalSeconds` on its own thread until stopped.
class Sweeper {
public:
    Sweeper(double intervalSeconds, std::function<void()> task);
    ~Sweeper();
    Sweeper(const Sweeper&) = delete;
    Sweeper& operator=(const Sweeper&) = delete;

    void stop();

private:
    void run();

    double m_intervalSeconds { 60 };
    std::function<void()> m_task;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping { false };
    std::thread m_thread;
};

}

#pragma once

#include "backend/Clock.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace vexo::backend {

// Runs a task every `intervalSeconds` of `clock` on its own thread until stopped.
class Sweeper {
public:
    Sweeper(double intervalSeconds, std::function<void()> task, std::shared_ptr<Clock> clock);
    ~Sweeper();
    Sweeper(const Sweeper&) = delete;
    Sweeper& operator=(const Sweeper&) = delete;

    void stop();

private:
    void run();

    double m_intervalSeconds { 60 };
    std::function<void()> m_task;
    std::shared_ptr<Clock> m_clock;
    std::atomic<bool> m_stopping { false };
    std::thread m_thread;
};

}

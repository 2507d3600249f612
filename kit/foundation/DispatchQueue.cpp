/*
 * Implements the two kinds of queue. The main queue hands work and delays to the main run loop. A
 * serial queue shares a State (mutex, condition, deque, stopping flag) with one thread running
 * serve, which pops work in order and runs it outside the lock. The destructor sets stopping and
 * wakes the thread, which drains what is left before it returns. Delayed work for a serial queue
 * is timed by the main run loop, then re-posted through async.
 */
#include "kit/foundation/DispatchQueue.h"

#include "kit/foundation/RunLoop.h"

#include <pthread.h>

namespace kit {

namespace {

class MainDispatchQueue final : public DispatchQueue {
public:
    void async(Work work) override { RunLoop::main().post(std::move(work)); }
    void asyncAfter(DispatchTime deadline, Work work) override { RunLoop::main().postAt(deadline.seconds, std::move(work)); }
    bool isCurrent() const override { return RunLoop::isMainThread(); }
    const std::string& label() const override { return m_label; }

private:
    std::string m_label { "main" };
};

}

DispatchTime DispatchTime::now()
{
    return { RunLoop::main().now() };
}

DispatchQueue& DispatchQueue::main()
{
    // Never deleted, so no destructor runs for it at exit.
    static MainDispatchQueue* queue = new MainDispatchQueue;
    return *queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::makeSerial(std::string label)
{
    return std::make_shared<SerialDispatchQueue>(std::move(label));
}

SerialDispatchQueue::SerialDispatchQueue(std::string label)
    : m_label(std::move(label))
    , m_thread(serve, m_state, m_label)
{
}

SerialDispatchQueue::~SerialDispatchQueue()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->condition.notify_all();
    if (m_thread.joinable()) {
        // A thread cannot join itself (std::thread::join throws), so it is detached and keeps
        // State alive through its own shared_ptr.
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
}

void SerialDispatchQueue::async(Work work)
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->work.push_back(std::move(work));
    }
    m_state->condition.notify_one();
}

void SerialDispatchQueue::asyncAfter(DispatchTime deadline, Work work)
{
    // Background queues keep real time; the delay is served by the main loop's timer so that
    // a virtual clock governs it in tests too, and the work then hops here.
    RunLoop::main().postAt(deadline.seconds, [weakQueue = weak_from_this(), work = std::move(work)]() mutable {
        // If the queue is gone by the deadline, the work is dropped.
        if (auto queue = weakQueue.lock())
            queue->async(std::move(work));
    });
}

bool SerialDispatchQueue::isCurrent() const
{
    return m_thread.get_id() == std::this_thread::get_id();
}

void SerialDispatchQueue::serve(std::shared_ptr<State> state, std::string label)
{
    // Linux thread names hold at most 15 bytes plus the terminator.
    pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
    while (true) {
        Work work;
        {
            std::unique_lock lock(state->mutex);
            state->condition.wait(lock, [&] { return state->stopping || !state->work.empty(); });
            // The deque is empty here only when stopping, so queued work always runs before the
            // thread exits.
            if (state->work.empty())
                return;
            work = std::move(state->work.front());
            state->work.pop_front();
        }
        // Runs unlocked, so the work may post more work to this same queue.
        work();
    }
}

}

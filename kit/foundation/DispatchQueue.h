#pragma once

#include "kit/foundation/Function.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kit {

// A point in time on the main run loop's clock (virtual in tests).
struct DispatchTime {
    double seconds { 0 };

    static DispatchTime now();
    DispatchTime operator+(double delta) const { return { seconds + delta }; }
};

// A queue of work. The main queue is served by the main run loop; a serial queue owns one
// background thread that runs its work in order.
class DispatchQueue {
public:
    using Work = Function<void()>;

    static DispatchQueue& main();
    static std::shared_ptr<DispatchQueue> makeSerial(std::string label);

    virtual ~DispatchQueue() = default;

    // Always runs on a later turn, also when called on the queue itself.
    virtual void async(Work work) = 0;
    // Runs at or after the deadline; a deadline of now runs on a later turn.
    virtual void asyncAfter(DispatchTime deadline, Work work) = 0;
    // Whether the calling thread is the one this queue runs on.
    virtual bool isCurrent() const = 0;
    virtual const std::string& label() const = 0;
};

class SerialDispatchQueue final : public DispatchQueue, public std::enable_shared_from_this<SerialDispatchQueue> {
public:
    explicit SerialDispatchQueue(std::string label);
    // Runs what is queued, then stops the thread. Destroyed on its own thread, the queue lets
    // the thread finish on its own.
    ~SerialDispatchQueue() override;

    void async(Work work) override;
    void asyncAfter(DispatchTime deadline, Work work) override;
    bool isCurrent() const override;
    const std::string& label() const override { return m_label; }

private:
    // Shared with the thread, so the thread may outlive the queue object.
    struct State {
        std::mutex mutex;
        std::condition_variable condition;
        std::deque<Work> work;
        bool stopping { false };
    };
    static void serve(std::shared_ptr<State> state, std::string label);

    std::string m_label;
    std::shared_ptr<State> m_state { std::make_shared<State>() };
    std::thread m_thread;
};

}

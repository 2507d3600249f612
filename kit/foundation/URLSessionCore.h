#pragma once

#include "kit/foundation/DispatchQueue.h"
#include "kit/foundation/URLSession.h"
#include "kit/foundation/URLSessionTask.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace kit {

// The shared state of a URLSession: the tasks it made, the curl multi handle served by one
// worker thread, and the delivery queue. Tasks hold it weakly, so a task that outlives its
// session never touches freed memory. Other threads reach the worker only through the
// command queue and curl_multi_wakeup.
class URLSessionCore : public std::enable_shared_from_this<URLSessionCore> {
public:
    static std::shared_ptr<URLSessionCore> create(const URLSession::Configuration& configuration);
    ~URLSessionCore();

    URLSessionCore(const URLSessionCore&) = delete;
    URLSessionCore& operator=(const URLSessionCore&) = delete;

    std::shared_ptr<URLSessionTask> makeTask(URLRequest request, std::optional<std::vector<uint8_t>> uploadBody, URLSessionCompletion completion);
    void cancelAllTasks();
    size_t tasksUnderWay();
    // Stops the worker, completes every task not yet completed with Cancelled, waits until
    // every completion has run, and joins the delivery queue.
    void shutdown();
    DispatchQueue& deliveryQueue();

    // For URLSessionTask.
    // Queues a resumed task for the worker; false once the session is shutting down.
    bool start(std::shared_ptr<URLSessionTask> task, std::optional<std::vector<uint8_t>> body);
    void cancel(uint64_t taskIdentifier);
    void forget(uint64_t taskIdentifier);
    void deliver(DispatchQueue::Work work);

private:
    struct Transfer;
    struct Command {
        enum class Kind { Start, Cancel, Shutdown };
        Kind kind { Kind::Start };
        std::shared_ptr<URLSessionTask> task;
        std::optional<std::vector<uint8_t>> body;
        uint64_t taskIdentifier { 0 };
        // Extra certificate authorities for a Start; empty: the system's only.
        std::string certificateAuthorityFile {};
    };

    explicit URLSessionCore(const URLSession::Configuration& configuration);
    void post(Command command);
    // The session's tasks that are still held somewhere, taken under the lock so each can be
    // called outside it.
    std::vector<std::shared_ptr<URLSessionTask>> liveTasks();

    // Worker thread only.
    void serve();
    void startTransfer(std::shared_ptr<URLSessionTask> task, std::optional<std::vector<uint8_t>> body, std::string certificateAuthorityFile);
    void finishTransfer(uint64_t taskIdentifier, URLError::Code code, std::string message);
    void finishCompletedTransfers();
    void expireIdleTransfers();
    int pollTimeoutMilliseconds() const;

    const URLSession::Configuration m_configuration;
    // Cleans up the curl multi handle (a CURLM*, which curl declares as void).
    struct MultiHandleDeleter {
        void operator()(void* multi) const;
    };
    std::unique_ptr<void, MultiHandleDeleter> m_multi;

    std::mutex m_mutex;
    std::condition_variable m_deliveriesDone;
    std::deque<Command> m_commands;
    std::unordered_map<uint64_t, std::weak_ptr<URLSessionTask>> m_tasks;
    uint64_t m_nextTaskIdentifier { 1 };
    bool m_shuttingDown { false };
    size_t m_pendingDeliveries { 0 };
    std::shared_ptr<DispatchQueue> m_deliveryQueue;

    // Touched by the worker thread only.
    std::unordered_map<uint64_t, std::unique_ptr<Transfer>> m_transfers;

    std::thread m_thread;
};

}

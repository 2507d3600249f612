/*
 * Moves one request through Suspended, Running or Canceling, and Completed, under the task's own
 * mutex, and reaches its session core only while the core is still alive. resume() takes the body
 * and asks the core to start the task. cancel() completes a suspended task at once; for a running
 * task it asks the core to cancel, and the outcome arrives through complete(). complete() alone
 * sets Completed and takes the handler, so the handler runs at most once: on the delivery queue,
 * or on the calling thread once the session is gone.
 */
#include "kit/foundation/URLSessionTask.h"

#include "kit/foundation/URLSessionCore.h"

namespace kit {

URLSessionTask::URLSessionTask(std::weak_ptr<URLSessionCore> core, uint64_t identifier, URLRequest request, std::optional<std::vector<uint8_t>> uploadBody, URLSessionCompletion completion)
    : m_core(std::move(core))
    , m_identifier(identifier)
    , m_request(std::move(request))
    , m_uploadBody(std::move(uploadBody))
    , m_completion(std::move(completion))
{
}

URLSessionTask::~URLSessionTask()
{
    // A task dropped before it completed (never resumed) leaves the session's list, and its
    // completion never runs.
    if (auto core = m_core.lock())
        core->forget(m_identifier);
    ASSERT(m_state == State::Suspended || m_state == State::Completed);
    m_completion.drop();
}

void URLSessionTask::resume()
{
    std::optional<std::vector<uint8_t>> body;
    {
        std::lock_guard lock(m_mutex);
        if (m_state != State::Suspended)
            return;
        m_state = State::Running;
        // An upload task sends its own body; a data task the request's.
        if (m_uploadBody) {
            body = std::move(m_uploadBody);
            // A moved-from optional stays engaged, so it is reset to leave the task holding no
            // body.
            m_uploadBody.reset();
        } else {
            body = m_request.httpBody;
        }
    }
    // The task's mutex is already released here; complete() below locks it again, and std::mutex
    // cannot be locked twice by one thread.
    auto core = m_core.lock();
    // A dropped core or a refused start (session shutting down) still completes the task, with
    // Cancelled.
    if (!core || !core->start(shared_from_this(), std::move(body)))
        complete(failure(URLError::Code::Cancelled, "The session was invalidated"));
}

void URLSessionTask::cancel()
{
    State previous;
    {
        std::lock_guard lock(m_mutex);
        previous = m_state;
        if (previous != State::Suspended && previous != State::Running)
            return;
        m_state = State::Canceling;
    }
    // A suspended task was never handed to the core, so it completes here; a running one stays
    // Canceling, and complete() turns whatever arrives into Cancelled.
    if (previous == State::Suspended) {
        complete(failure(URLError::Code::Cancelled, "Cancelled"));
        return;
    }
    if (auto core = m_core.lock())
        core->cancel(m_identifier);
}

void URLSessionTask::cancelIfUnderWay()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_state != State::Running)
            return;
        m_state = State::Canceling;
    }
    if (auto core = m_core.lock())
        core->cancel(m_identifier);
}

URLSessionTask::State URLSessionTask::state() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

bool URLSessionTask::complete(Outcome outcome)
{
    URLSessionCompletion completion;
    {
        std::lock_guard lock(m_mutex);
        // A second call, such as a late reply after a cancellation already completed the task,
        // returns false and changes nothing.
        if (m_state == State::Completed)
            return false;
        // cancel() wins over a reply that came in before the worker saw the cancellation.
        if (m_state == State::Canceling && !(outcome.error && outcome.error->code == URLError::Code::Cancelled))
            outcome = failure(URLError::Code::Cancelled, "Cancelled");
        m_state = State::Completed;
        // Moving the handler out under the lock is what keeps it to a single run.
        completion = std::move(m_completion);
        m_uploadBody.reset();
    }
    auto core = m_core.lock();
    if (!core) {
        // The session is gone, and its delivery queue with it: completing here is the only
        // way the completion still runs once.
        if (completion)
            completion(std::move(outcome.data), std::move(outcome.response), std::move(outcome.error));
        return true;
    }
    core->forget(m_identifier);
    core->deliver([completion = std::move(completion), outcome = std::move(outcome)]() mutable {
        if (completion)
            completion(std::move(outcome.data), std::move(outcome.response), std::move(outcome.error));
    });
    return true;
}

URLSessionTask::Outcome URLSessionTask::failure(URLError::Code code, std::string message)
{
    return { std::nullopt, std::nullopt, URLError { code, std::move(message) } };
}

}

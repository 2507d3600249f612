/*
 * Forwards each call to a URLSessionCore built from the session's configuration; the core owns the
 * worker thread, the tasks and the delivery queue, and the destructor shuts it down.
 */
#include "kit/foundation/URLSession.h"

#include "kit/foundation/URLSessionCore.h"

namespace kit {

URLSession& URLSession::shared()
{
    // Allocated and never deleted, so its destructor, which cancels tasks and joins threads, never
    // runs at program exit.
    static URLSession* session = new URLSession;
    return *session;
}

URLSession::URLSession()
    : URLSession(Configuration {})
{
}

URLSession::URLSession(Configuration configuration)
    : m_configuration(configuration)
    , m_core(URLSessionCore::create(m_configuration))
{
}

URLSession::~URLSession()
{
    m_core->shutdown();
}

std::shared_ptr<URLSessionTask> URLSession::dataTask(URLRequest request, URLSessionCompletion completion)
{
    return m_core->makeTask(std::move(request), std::nullopt, std::move(completion));
}

std::shared_ptr<URLSessionTask> URLSession::uploadTask(URLRequest request, std::vector<uint8_t> body, URLSessionCompletion completion)
{
    return m_core->makeTask(std::move(request), std::move(body), std::move(completion));
}

void URLSession::cancelAllTasks()
{
    m_core->cancelAllTasks();
}

size_t URLSession::tasksUnderWay() const
{
    return m_core->tasksUnderWay();
}

DispatchQueue& URLSession::delegateQueue()
{
    return m_core->deliveryQueue();
}

}

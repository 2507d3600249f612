/*
 * Keeps a per-thread pointer to the context of the connection being served, so handlers reach it
 * through current() without it being passed in. Contexts nest as a stack: each constructor saves
 * the previous pointer and its destructor restores it, so they must be destroyed in reverse order
 * on the same thread.
 */
#include "backend/ConnectionContext.h"

#include <httplib.h>

namespace vexo::backend {

namespace {
thread_local ConnectionContext* t_current = nullptr;
}

ConnectionContext::ConnectionContext(ConnectionStream& stream)
    : m_stream(stream)
    , m_previous(t_current)
{
    t_current = this;
}

ConnectionContext::~ConnectionContext()
{
    t_current = m_previous;
}

ConnectionContext* ConnectionContext::current()
{
    return t_current;
}

// Call at the start of each request on a kept-alive connection; otherwise a file or close flag
// from the previous request would carry over.
void ConnectionContext::beginRequest()
{
    m_requestStart = std::chrono::steady_clock::now();
    m_closeRequested = false;
    m_routed = false;
    m_file.reset();
}

double ConnectionContext::elapsedMilliseconds() const
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_requestStart).count();
}

void ConnectionContext::closeAfterResponse(httplib::Response& response)
{
    m_closeRequested = true;
    response.set_header("Connection", "close");
}

}

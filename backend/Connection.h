#pragma once

// Inside the connection layer (HTTPServer): the event threads and the connections they serve.

#include "backend/ClientAddress.h"
#include "backend/ConnectionLimits.h"
#include "backend/HTTPServer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/intrusive/list.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <vector>

namespace boost::asio::ssl {
class context;
}

namespace vexo::backend {

class RouteTable;

namespace net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using SteadyTime = std::chrono::steady_clock::time_point;

using AllHook = boost::intrusive::list_member_hook<boost::intrusive::link_mode<boost::intrusive::auto_unlink>>;
using IdleHook = boost::intrusive::list_member_hook<boost::intrusive::link_mode<boost::intrusive::auto_unlink>>;

struct EventThread;

// What every connection of one server shares.
struct Shared {
    Shared(const HTTPServer::Settings& settingsIn, const RouteTable& routesIn, ConnectionLimits& limitsIn, asio::thread_pool& workersIn)
        : settings(settingsIn)
        , routes(routesIn)
        , limits(limitsIn)
        , workers(workersIn)
    {
    }

    const HTTPServer::Settings& settings;
    const RouteTable& routes;
    ConnectionLimits& limits;
    asio::thread_pool& workers;
    std::vector<EventThread*> threads {};
    // Absent: plain HTTP.
    asio::ssl::context* tls { nullptr };
    // Set when the server stops: no new request is started, idle connections end.
    std::atomic<bool> stopping { false };

    // Handlers that run away from the event threads (on the workers, or finishing later):
    // the event threads must outlive them, as they come back to them.
    void handlerLeft();
    void handlerReturned();
    void waitForHandlers();

private:
    std::mutex m_handlersMutex {};
    std::condition_variable m_handlersDone {};
    size_t m_handlersAway { 0 };
};

// A connection as its event thread keeps it: in the list of all connections, and while it
// waits for a request, in the list of idle ones (oldest first).
class ConnectionBase {
public:
    virtual ~ConnectionBase() = default;
    // Ends the connection now, whatever it is doing (on its event thread).
    virtual void close() = 0;

    AllHook allHook {};
    IdleHook idleHook {};
};

using ConnectionList = boost::intrusive::list<ConnectionBase, boost::intrusive::member_hook<ConnectionBase, AllHook, &ConnectionBase::allHook>,
    boost::intrusive::constant_time_size<false>>;
using IdleList = boost::intrusive::list<ConnectionBase, boost::intrusive::member_hook<ConnectionBase, IdleHook, &ConnectionBase::idleHook>,
    boost::intrusive::constant_time_size<false>>;

// One event thread: its loop, its connections, and a read buffer that the connections waiting
// for readiness share (nothing is read into it across a wait).
struct EventThread {
    asio::io_context context { 1 };
    // Makes the loop's epoll, timer and wake-up descriptors now: made lazily, they would be
    // taken from a connection's share of descriptors when they run short.
    asio::steady_timer reactorMade { context };
    ConnectionList connections {};
    std::array<char, 64 * 1024> scratch {};

    void markIdle(ConnectionBase& connection);
    void markBusy(ConnectionBase& connection);
    ConnectionBase* longestIdle() { return idle.empty() ? nullptr : &idle.front(); }
    // How many are idle, for other threads looking for one to close.
    size_t idleCount() const { return m_idleCount.load(std::memory_order_relaxed); }

private:
    IdleList idle {};
    std::atomic<size_t> m_idleCount { 0 };
};

// Takes a freshly accepted socket on `thread` (called on that thread): admits it against the
// limits, making room by closing the longest-idle connection when the server is full, or
// refuses it (503 in the clear; closed at once over TLS), and serves it.
void startConnection(Shared& shared, EventThread& thread, tcp::socket socket, SteadyTime accepted);

// Ends every idle connection of `thread`; with `everything`, every connection.
void closeConnections(EventThread& thread, bool everything);

}

}

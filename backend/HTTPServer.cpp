/*
 * Runs the listening side of the server and its threads. The constructor caps the connection limit
 * by the process's descriptor limit and builds the event threads and an Asio TLS context. bind()
 * opens the listener, and start() spawns one accept coroutine on the first event thread before it
 * runs every event thread. The coroutine hands each accepted socket to the event threads in turn;
 * on errors it skips the connection, pauses, or rebuilds the listener with growing delays. stop()
 * sets the shared stopping flag, closes the listener, ends idle connections, waits out the grace
 * period, closes the rest, and joins the workers and threads. bind() must succeed before start(),
 * and stop() acts once; the destructor calls it.
 */
#include "backend/HTTPServer.h"

#include "backend/Connection.h"
#include "backend/TLSContext.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <openssl/ssl.h>
#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

namespace vexo::backend {

namespace {

using namespace net;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// A completion token that makes each co_await yield an (error, result) tuple instead of throwing,
// so the accept loop inspects every error itself and never leaves through an exception.
constexpr auto use = asio::as_tuple(asio::use_awaitable);

// What an accept() error means for the listening socket.
enum class AcceptError {
    // The connection was lost before it was taken (a reset, a network error passed on):
    // the next one is taken at once.
    Connection,
    // Out of descriptors, buffers or memory: taken again after a pause.
    Resources,
    // The listening socket itself is broken: it is made again.
    Listener,
};

// Sorts by the raw errno value. Any code not listed counts as a broken listener, including
// ECANCELED from a closed acceptor, so the caller must rule out a stop before acting on the
// result.
AcceptError classify(const error_code& error)
{
    switch (error.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        return AcceptError::Resources;
    case ECONNABORTED:
    case ECONNRESET:
    case EPROTO:
    case EPERM:
    case EINTR:
    case EAGAIN:
    case ENETDOWN:
    case ENETUNREACH:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENONET:
    case ETIMEDOUT:
        return AcceptError::Connection;
    default:
        return AcceptError::Listener;
    }
}

// Every connection takes a descriptor: a cap above what the process may open would never be
// met (accept() would fail first, and idle connections would never give way).
HTTPServer::Settings withDescriptorLimit(HTTPServer::Settings settings)
{
    constexpr size_t reserved = 64; // the index, uploads being stored, files being sent
    rlimit limit {};
    // Settings stay as they are when the limit cannot be read, is unlimited, or already leaves
    // room for every connection plus the reserve.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= settings.maxConnections + reserved)
        return settings;
    // Example: with a soft limit of 1024 and max_connections 10000, 1024 < 10064, so the cap
    // becomes 1024 - 64 = 960. With a soft limit of 100, which is not above 128, it becomes 50.
    const size_t allowed = limit.rlim_cur > 2 * reserved ? static_cast<size_t>(limit.rlim_cur) - reserved : static_cast<size_t>(limit.rlim_cur) / 2;
    std::fprintf(stderr, "vexo-backend: the descriptor limit (%llu) allows %zu connections at once, fewer than max_connections (%zu)\n",
        static_cast<unsigned long long>(limit.rlim_cur), allowed, settings.maxConnections);
    settings.maxConnections = allowed;
    return settings;
}

// Writes an endpoint as HOST:PORT, with an IPv6 address in brackets (e.g. [::1]:8080). It serves
// for bind()'s result and for every log line about the listener.
std::string describe(const tcp::endpoint& endpoint)
{
    const auto address = endpoint.address();
    const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return host + ":" + std::to_string(endpoint.port());
}

}

// Members are built in declaration order. settings is capped first and then feeds limits, the
// worker pool and shared, which also receives raw pointers to the event threads and TLS context
// owned here.
struct HTTPServer::Impl {
    Impl(Settings settingsIn, const RouteTable& routesIn)
        : settings(withDescriptorLimit(std::move(settingsIn)))
        , limits(settings.maxConnections, settings.maxConnectionsPerClient)
        , workers(std::max<size_t>(1, settings.workerThreads))
        , shared(settings, routesIn, limits, workers)
    {
        // hardware_concurrency() may report 0, which the clamp turns into 1; a 16-core machine
        // gets 8 threads.
        size_t count = settings.eventThreads;
        if (count == 0)
            count = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
        for (size_t index = 0; index < count; ++index) {
            threads.push_back(std::make_unique<EventThread>());
            shared.threads.push_back(threads.back().get());
        }
        if (settings.tls) {
            // Asio's context takes a reference of its own to our OpenSSL context: the TLS
            // settings stay those of TLSContext.
            SSL_CTX_up_ref(settings.tls->native());
            tls = std::make_unique<asio::ssl::context>(settings.tls->native());
            shared.tls = tls.get();
        }
    }

    // The first event thread's context. The acceptor, the accept coroutine and its timers all live
    // here, so they are only touched on that thread.
    asio::io_context& acceptContext() { return threads.front()->context; }
    asio::awaitable<void> acceptLoop();
    asio::awaitable<bool> restoreListener(std::string& failure);
    bool openListener(error_code& error);
    void closeAll(bool everything);

    Settings settings;
    ConnectionLimits limits;
    asio::thread_pool workers;
    Shared shared;
    std::unique_ptr<asio::ssl::context> tls;
    std::vector<std::unique_ptr<EventThread>> threads;
    // Keep each context's run() from returning when it has no pending work, for example after the
    // accept loop has ended; stop() drops them before joining the threads.
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
    std::vector<std::thread> running;
    std::unique_ptr<tcp::acceptor> acceptor;
    tcp::endpoint endpoint;
    // Set by start(). The accept loop calls it at most once, when the listener cannot be rebuilt.
    std::function<void(const std::string&)> listenerLost;
    // started makes a second start() do nothing; stopped does the same for a second stop(),
    // including the destructor's.
    bool started { false };
    bool stopped { false };
};

HTTPServer::HTTPServer(Settings settings, const RouteTable& routes)
    : m_impl(std::make_unique<Impl>(std::move(settings), routes))
{
}

// Stops a running server so its threads are joined before the members they use are destroyed;
// after an explicit stop() this does nothing.
HTTPServer::~HTTPServer()
{
    stop();
}

// Builds a complete new acceptor on the accept context and replaces the current one only when
// open, reuse_address, bind and listen all succeed. On failure `error` holds the failing step's
// error and acceptor is left as it was.
bool HTTPServer::Impl::openListener(error_code& error)
{
    auto opened = std::make_unique<tcp::acceptor>(acceptContext());
    opened->open(endpoint.protocol(), error);
    // No SO_REUSEPORT: a second server on the same port fails instead of sharing it.
    if (!error)
        opened->set_option(tcp::acceptor::reuse_address(true), error);
    if (!error)
        opened->bind(endpoint, error);
    if (!error)
        opened->listen(SOMAXCONN, error);
    if (error)
        return false;
    acceptor = std::move(opened);
    return true;
}

// Returns nothing if host is not a literal IP address (make_address does not resolve names) or the
// socket cannot be opened and bound. start() does nothing until this has succeeded.
std::optional<std::string> HTTPServer::bind(const std::string& host, int port)
{
    error_code error;
    const auto address = asio::ip::make_address(host, error);
    if (error)
        return std::nullopt;
    m_impl->endpoint = tcp::endpoint(address, static_cast<unsigned short>(port));
    if (!m_impl->openListener(error))
        return std::nullopt;
    // A port of 0 was chosen by the system: a listener made again takes the same one.
    m_impl->endpoint = m_impl->acceptor->local_endpoint(error);
    if (error)
        return std::nullopt;
    return describe(m_impl->endpoint);
}

// co_spawn only queues the accept loop on the first context; the loop begins once that context's
// thread runs. Each context gets a work guard before its thread starts, so threads stay up for
// open connections even after the accept loop has ended.
void HTTPServer::start(std::function<void(const std::string& reason)> listenerLost)
{
    auto& impl = *m_impl;
    if (impl.started || !impl.acceptor)
        return;
    impl.started = true;
    impl.listenerLost = std::move(listenerLost);
    asio::co_spawn(impl.acceptContext(), impl.acceptLoop(), asio::detached);
    for (auto& thread : impl.threads) {
        impl.guards.push_back(asio::make_work_guard(thread->context));
        // The lambda captures the context by reference. The EventThread objects stay owned by
        // threads until the Impl is destroyed, which happens after stop() has joined these
        // threads.
        impl.running.emplace_back([&context = thread->context] { context.run(); });
    }
}

// Connections are handed out round-robin. next advances only on a successful accept, so with three
// event threads the connections go to threads 0, 1, 2, 0, and so on, and a failed accept retries
// for the same thread. The socket is created on the target's context while the acceptor stays on
// the first one.
asio::awaitable<void> HTTPServer::Impl::acceptLoop()
{
    size_t next = 0;
    std::optional<std::string> failing;
    auto lastReport = Clock::now();
    asio::steady_timer pause(acceptContext());
    for (;;) {
        EventThread& target = *threads[next % threads.size()];
        auto [error, socket] = co_await acceptor->async_accept(target.context, use);
        // stop() sets stopping before it closes the acceptor, so the aborted accept ends the loop
        // here instead of being classified as a broken listener.
        if (shared.stopping.load())
            co_return;
        if (!error) {
            ++next;
            if (failing) {
                std::fprintf(stderr, "vexo-backend: accepting connections again\n");
                failing.reset();
            }
            // Runs on the target's own thread, so the connection's state is only touched there.
            // The accept time is taken when the lambda is built, before the post is queued.
            asio::post(target.context, [this, &target, socket = std::move(socket), accepted = Clock::now()]() mutable {
                startConnection(shared, target, std::move(socket), accepted);
            });
            continue;
        }
        switch (classify(error)) {
        case AcceptError::Connection:
            continue;
        case AcceptError::Resources: {
            // Said when it starts and every 10 s while it lasts, not for every try.
            const auto now = Clock::now();
            // A report is printed on the first failure, when the message changes, or after 10 s of
            // the same one. For example, EMFILE at 0 s and again at 0.1 s prints once, then again
            // near 10 s.
            if (!failing || *failing != error.message() || now - lastReport >= std::chrono::seconds(10)) {
                std::fprintf(stderr, "vexo-backend: cannot accept connections (%s); trying again every 0.1 s\n", error.message().c_str());
                failing = error.message();
                lastReport = now;
            }
            pause.expires_after(std::chrono::milliseconds(100));
            // stop() may come during the pause, so the stopping check is repeated after the wait.
            co_await pause.async_wait(use);
            if (shared.stopping.load())
                co_return;
            continue;
        }
        case AcceptError::Listener: {
            std::fprintf(stderr, "vexo-backend: the listening socket on %s failed (%s); making it again\n", describe(endpoint).c_str(), error.message().c_str());
            std::string failure;
            // On failure, failure carries the last reopen error. A stop during the retries also
            // returns false, hence the stopping check before reporting.
            if (!co_await restoreListener(failure)) {
                if (shared.stopping.load())
                    co_return;
                const std::string reason = "the listening socket on " + describe(endpoint) + " failed (" + error.message()
                    + ") and cannot be made again (" + failure + ")";
                std::fprintf(stderr, "vexo-backend: %s\n", reason.c_str());
                // The loop ends here with no listener, but the event threads keep serving the
                // connections already open.
                if (listenerLost)
                    listenerLost(reason);
                co_return;
            }
            std::fprintf(stderr, "vexo-backend: listening again on %s\n", describe(endpoint).c_str());
            continue;
        }
        }
    }
}

// Waits 100, 200, 400, 800, 1600 and 3200 ms before successive attempts (six tries) and returns
// true at the first listener that opens. The broken acceptor is closed first so its port is free
// for the new one.
asio::awaitable<bool> HTTPServer::Impl::restoreListener(std::string& failure)
{
    error_code ignored;
    acceptor->close(ignored);
    asio::steady_timer pause(acceptContext());
    // About six seconds in all, then a supervisor had better start the service afresh.
    for (int delayMs = 100; delayMs <= 3200; delayMs *= 2) {
        pause.expires_after(std::chrono::milliseconds(delayMs));
        co_await pause.async_wait(use);
        if (shared.stopping.load())
            co_return false;
        error_code error;
        if (openListener(error))
            co_return true;
        failure = error.message();
    }
    co_return false;
}

// Posts closeConnections to every event thread, so each thread's connections are closed on their
// own thread, then blocks until all have run; the caller must therefore not be an event thread.
// With everything false only idle connections end; with true, all of them do.
void HTTPServer::Impl::closeAll(bool everything)
{
    std::vector<std::future<void>> done;
    for (auto& thread : threads) {
        auto finished = std::make_shared<std::promise<void>>();
        done.push_back(finished->get_future());
        asio::post(thread->context, [&thread = *thread, everything, finished] {
            closeConnections(thread, everything);
            finished->set_value();
        });
    }
    for (auto& future : done)
        future.wait();
}

// The order matters. First stopping is set, then the acceptor is closed on its own thread, idle
// connections are closed, the grace period passes and the rest are closed. Handlers and the worker
// pool finish before the work guards go, so the event threads still run while late handlers
// complete.
void HTTPServer::stop()
{
    auto& impl = *m_impl;
    if (impl.stopped)
        return;
    impl.stopped = true;
    // Never started means no thread runs, so the acceptor is closed directly.
    if (!impl.started) {
        if (impl.acceptor) {
            error_code ignored;
            impl.acceptor->close(ignored);
        }
        return;
    }
    // No new connection from here on; the idle ones end now.
    impl.shared.stopping = true;
    std::promise<void> closed;
    // The acceptor belongs to the accept thread, so it is closed there, and this thread waits for
    // that before going on.
    asio::post(impl.acceptContext(), [&impl, &closed] {
        error_code ignored;
        if (impl.acceptor)
            impl.acceptor->close(ignored);
        closed.set_value();
    });
    closed.get_future().wait();
    impl.closeAll(false);

    // Requests under way get the grace period, then what is left is closed.
    const size_t open = impl.limits.open();
    if (open > 0) {
        std::fprintf(stderr, "vexo-backend: stopped accepting; %zu connections get %g s to finish\n", open, impl.settings.shutdownGraceSeconds);
        // Converts the double seconds to the steady clock's duration; a setting of 10 gives a
        // deadline 10 s from now.
        impl.limits.waitUntilNoneOpen(Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(impl.settings.shutdownGraceSeconds)));
    } else {
        std::fprintf(stderr, "vexo-backend: stopped accepting\n");
    }
    // Whatever is still open after the grace period, busy or not, is closed now.
    impl.closeAll(true);
    impl.shared.waitForHandlers();
    impl.workers.join();
    impl.guards.clear();
    for (auto& thread : impl.running)
        thread.join();
}

}

/*
 * Tests URLSession end to end against two local servers. One is an httplib server on a loopback
 * port that records each request as its handler starts; the other is a raw-socket server that
 * reads requests but never answers, counting requests and closed connections. Completions are
 * captured on the delivery queue and reposted to the main run loop, where tests wait by running
 * that loop. The fixture builds both servers and a fresh session per test, and TearDown destroys
 * the session before the servers, which as later members are destroyed after it. Cases cover
 * methods, headers, bodies, statuses, redirects, allowed schemes, body limits, idle and
 * whole-request timeouts, cancellation, threads and header validation.
 */
#include "kit/foundation/URLSession.h"

#include "kit/foundation/Clock.h"
#include "kit/foundation/DispatchQueue.h"
#include "kit/foundation/RunLoop.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace kit;
using namespace std::chrono_literals;

namespace kit {
// Failure messages name the error code.
void PrintTo(URLError::Code code, std::ostream* stream)
{
    *stream << URLError::codeName(code);
}
}

namespace {

// Copies a string's bytes into the vector form used for bodies; text() below is its inverse, and
// both keep NUL and high bytes.
std::vector<uint8_t> bytes(std::string_view text)
{
    return { text.begin(), text.end() };
}

std::string text(const std::vector<uint8_t>& data)
{
    return { data.begin(), data.end() };
}

// What one completion call brought, with where it ran.
struct Delivery {
    uint64_t taskIdentifier { 0 };
    std::optional<std::vector<uint8_t>> data;
    std::optional<HTTPURLResponse> response;
    std::optional<URLError> error;
    // Both flags are taken inside the completion itself, before the hop to the main queue, so they
    // describe where URLSession delivered and not where the Delivery was stored.
    bool onDeliveryQueue { false };
    bool onMainThread { true };

    // Reduces the error to its code so tests compare against a URLError::Code directly, with
    // nullopt meaning success.
    std::optional<URLError::Code> errorCode() const { return error ? std::optional(error->code) : std::nullopt; }
};

// Collects completions on the main thread: each completion hops there, as app code does.
class Deliveries {
public:
    // The returned callback runs on whatever thread URLSession delivers on. It copies everything
    // into a Delivery there and posts the push onto the main queue, so m_all is touched only on
    // the main thread and needs no lock. The callback captures this Deliveries object and the
    // session by reference, so both must outlive every call to it.
    URLSessionCompletion completion(URLSession& session, uint64_t taskIdentifier = 0)
    {
        return [this, &session, taskIdentifier](std::optional<std::vector<uint8_t>> data, std::optional<HTTPURLResponse> response, std::optional<URLError> error) {
            Delivery delivery { taskIdentifier, std::move(data), std::move(response), std::move(error), session.delegateQueue().isCurrent(), RunLoop::isMainThread() };
            DispatchQueue::main().async([this, delivery = std::move(delivery)] { m_all.push_back(delivery); });
        };
    }

    // Spins the main loop until count deliveries are stored or the seconds run out. It returns
    // false on timeout, and deliveries appear only while the loop runs because of the main-queue
    // hop.
    bool waitFor(size_t count, double seconds = 10)
    {
        return RunLoop::main().runUntil([&] { return m_all.size() >= count; }, seconds);
    }

    const std::vector<Delivery>& all() const { return m_all; }

private:
    std::vector<Delivery> m_all;
};

// A copy of what the server saw, taken under the server's mutex so the test thread can read it
// while handlers run on server threads.
struct ReceivedRequest {
    std::string method;
    std::string path;
    httplib::Headers headers;
    std::string body;
};

// A real HTTP server on an ephemeral loopback port.
class LoopbackServer {
public:
    LoopbackServer()
    {
        m_server.set_keep_alive_timeout(1);
        // Headers and body go out in separate writes; without this a reused connection waits
        // on delayed acknowledgements.
        m_server.set_tcp_nodelay(true);
        get("/hello", [](const httplib::Request&, httplib::Response& response) {
            response.set_header("X-Reply", "yes");
            response.set_content("hello", "text/plain");
        });
        auto echo = [](const httplib::Request& request, httplib::Response& response) {
            // Replies 201 with the request body unchanged, so a test can compare what came back
            // with what it sent and tell the echo from a default 200.
            response.status = 201;
            response.set_content(request.body, "application/octet-stream");
        };
        m_server.Post("/echo", recorded(echo));
        m_server.Put("/echo", recorded(echo));
        m_server.Patch("/echo", recorded(echo));
        m_server.Delete("/echo", recorded(echo));
        get("/status/(\\d+)", [](const httplib::Request& request, httplib::Response& response) {
            // The captured digits become the reply status, so /status/503 answers 503 together
            // with a body.
            response.status = std::stoi(request.matches[1]);
            response.set_content("status body", "text/plain");
        });
        get("/empty", [](const httplib::Request&, httplib::Response& response) { response.set_content("", "text/plain"); });
        get("/no-content", [](const httplib::Request&, httplib::Response& response) { response.status = 204; });
        get("/bytes/(\\d+)", [](const httplib::Request& request, httplib::Response& response) {
            // /bytes/N answers exactly N bytes, which the body-limit tests use to sit just under,
            // at or over a limit.
            response.set_content(std::string(std::stoul(request.matches[1]), 'x'), "application/octet-stream");
        });
        // Far more than any test limit, in chunks and without a length up front.
        get("/endless", [this](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
                const std::string chunk(16 * 1024, 'y');
                // The stream ends after endlessTotal bytes or on a failed write, as when the
                // client has closed the connection. m_endlessSent therefore shows how far the
                // client let the transfer get.
                if (offset >= endlessTotal || !sink.write(chunk.data(), chunk.size()))
                    return false;
                m_endlessSent += chunk.size();
                return true;
            });
        });
        // Bytes keep coming, never more than 0.1 s apart, for 0.5 s in all.
        get("/trickle", [](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
                // offset counts bytes already written, one per call. So five calls each sleep 0.1
                // s and write one 't' before done(), giving "ttttt" after about 0.5 s.
                if (offset >= 5) {
                    sink.done();
                    return true;
                }
                std::this_thread::sleep_for(100ms);
                return sink.write("t", 1);
            });
        });
        get("/redirect/hello", [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/hello"); });
        get("/redirect/file", [](const httplib::Request&, httplib::Response& response) { response.set_redirect("file:///etc/hostname"); });
        get("/redirect/ftp", [this](const httplib::Request&, httplib::Response& response) { response.set_redirect("ftp://127.0.0.1:" + std::to_string(m_port) + "/x"); });
        get("/redirect/loop", [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/redirect/loop"); });
        // Recorded like the others, so the follow-up request after the 303 is the last entry in
        // received() and its method can be checked.
        m_server.Post("/redirect/see-other", recorded([](const httplib::Request&, httplib::Response& response) { response.set_redirect("/hello", 303); }));
        get("/text", [](const httplib::Request&, httplib::Response& response) { response.set_content(std::string(20000, 'z'), "text/plain"); });

        // Not recorded: the server's own readiness check.
        m_server.Get("/ready", [](const httplib::Request&, httplib::Response& response) { response.set_content("ready", "text/plain"); });

        // bind_to_any_port chooses a free port and binds before the thread starts, so m_port is
        // known when url() is first called.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // stop() before the server runs would be lost and leave join() waiting forever. The
        // socket already listens, so a reply to this request means the server is running.
        httplib::Client probe("127.0.0.1", m_port);
        const auto ready = probe.Get("/ready");
        EXPECT_TRUE(ready && ready->status == 200) << "the loopback server did not start";
    }

    ~LoopbackServer()
    {
        m_server.stop();
        m_thread.join();
    }

    // The path is appended right after the port, so it should begin with '/'.
    URL url(std::string_view path) const { return *URL::fromString("http://127.0.0.1:" + std::to_string(m_port) + std::string(path)); }
    int port() const { return m_port; }

    // Returns a copy taken under the lock, so the caller can inspect it while server threads keep
    // appending.
    std::vector<ReceivedRequest> received() const
    {
        std::lock_guard lock(m_mutex);
        return m_received;
    }
    size_t endlessSent() const { return m_endlessSent; }
    static std::string header(const httplib::Headers& headers, const std::string& name)
    {
        auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }

    // 64 MiB; tests require fewer than a quarter of this, 16 MiB, sent to show the client stopped
    // receiving early.
    static constexpr size_t endlessTotal = 64 * 1024 * 1024;

private:
    // Notes each request as its handler begins, so a client that has its reply already sees it.
    httplib::Server::Handler recorded(httplib::Server::Handler handler)
    {
        // The lock covers only the append, so a slow handler such as /trickle runs without
        // blocking other requests from being recorded.
        return [this, handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard lock(m_mutex);
                m_received.push_back({ request.method, request.path, request.headers, request.body });
            }
            handler(request, response);
        };
    }
    void get(const std::string& pattern, httplib::Server::Handler handler) { m_server.Get(pattern, recorded(std::move(handler))); }

    httplib::Server m_server;
    int m_port { 0 };
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<ReceivedRequest> m_received;
    std::atomic<size_t> m_endlessSent { 0 };
};

// Accepts connections and reads requests but never answers: a stalled server. Counts the
// connections the client closes, so a test sees that a cancelled transfer really stopped.
class SilentServer {
public:
    SilentServer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // sin_port stays zero from the {} initialiser, so bind picks a free port, which
        // getsockname reads back into address.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        const bool ready = m_listener >= 0
            && ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
            && ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) == 0
            && ::listen(m_listener, 16) == 0
            && ::pipe2(m_stopPipe, O_CLOEXEC) == 0;
        EXPECT_TRUE(ready) << "the silent server could not start";
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }

    ~SilentServer()
    {
        // poll in serve() waits with no timeout, so this byte is what makes the thread leave its
        // loop and join() return.
        EXPECT_EQ(::write(m_stopPipe[1], "x", 1), 1);
        m_thread.join();
        ::close(m_listener);
        ::close(m_stopPipe[0]);
        ::close(m_stopPipe[1]);
    }

    URL url() const { return *URL::fromString("http://127.0.0.1:" + std::to_string(m_port) + "/stall"); }

    // Waits (bounded) until `count` requests have arrived in all.
    bool waitForRequests(int count) { return waitFor([&] { return m_requests >= count; }); }
    // Waits (bounded) until the client has closed `count` connections in all.
    bool waitForClosed(int count) { return waitFor([&] { return m_closed >= count; }); }

private:
    bool waitFor(const std::function<bool()>& predicate)
    {
        std::unique_lock lock(m_mutex);
        // Waits at most 10 s and returns the predicate's final value, so false means the count was
        // not reached in time.
        return m_condition.wait_for(lock, 10s, predicate);
    }

    void serve()
    {
        std::vector<int> clients;
        std::map<int, std::string> pending;
        while (true) {
            // Rebuilt on every pass: the stop pipe at index 0, the listener at 1, then one entry
            // per client from index 2, matching the loop below.
            std::vector<pollfd> fds { { m_stopPipe[0], POLLIN, 0 }, { m_listener, POLLIN, 0 } };
            for (int client : clients)
                fds.push_back({ client, POLLIN, 0 });
            ::poll(fds.data(), fds.size(), -1);
            // Any event on the stop pipe ends serving at once, even if client data is waiting.
            if (fds[0].revents)
                break;
            if (fds[1].revents & POLLIN) {
                int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0)
                    clients.push_back(client);
            }
            for (size_t i = 2; i < fds.size(); ++i) {
                if (!fds[i].revents)
                    continue;
                char buffer[4096];
                const ssize_t received = ::recv(fds[i].fd, buffer, sizeof(buffer), 0);
                std::lock_guard lock(m_mutex);
                // Zero bytes means the client closed its end, and a read error is treated the same
                // way. The socket is closed and dropped, and m_closed grows for waitForClosed.
                if (received <= 0) {
                    ::close(fds[i].fd);
                    std::erase(clients, fds[i].fd);
                    ++m_closed;
                } else if ((pending[fds[i].fd] += std::string(buffer, received)).find("\r\n\r\n") != std::string::npos) {
                    pending[fds[i].fd].clear();
                    ++m_requests;
                }
                // Notifies after every read, so each waiter rechecks its predicate under the same
                // mutex.
                m_condition.notify_all();
            }
        }
        for (int client : clients)
            ::close(client);
    }

    int m_listener { -1 };
    int m_port { 0 };
    int m_stopPipe[2] { -1, -1 };
    std::mutex m_mutex;
    std::condition_variable m_condition;
    int m_requests { 0 };
    int m_closed { 0 };
    std::thread m_thread;
};

class URLSessionTest : public testing::Test {
protected:
    // Deliveries hop to the main queue and waitFor runs the main loop, so each test binds that
    // loop to its own thread first.
    void SetUp() override { RunLoop::main().adoptCurrentThread(); }
    // Destroys the session while the servers it talks to still exist; test 839 shows that
    // destruction cancels and delivers whatever is outstanding.
    void TearDown() override { session.reset(); }

    // Runs one data task to completion.
    Delivery load(URLRequest request)
    {
        // Starts the task and waits up to 10 s for its single delivery. On timeout the expectation
        // fails and an empty Delivery, with no data, response or error, is returned so the test
        // goes on.
        Deliveries deliveries;
        session->dataTask(std::move(request), deliveries.completion(*session))->resume();
        EXPECT_TRUE(deliveries.waitFor(1));
        return deliveries.all().empty() ? Delivery {} : deliveries.all().front();
    }
    Delivery load(std::string_view path) { return load(URLRequest(server.url(path))); }

    LoopbackServer server;
    SilentServer silent;
    std::unique_ptr<URLSession> session { std::make_unique<URLSession>() };
};

}

TEST_F(URLSessionTest, dataTaskDeliversStatusHeadersAndBodyOnceOnTheDeliveryQueue)
{
    Deliveries deliveries;
    auto task = session->dataTask(URLRequest(server.url("/hello")), deliveries.completion(*session));
    EXPECT_EQ(task->state(), URLSessionTask::State::Suspended);
    // A second resume must not start a second transfer; the server count of one at the end checks
    // that.
    task->resume();
    task->resume();
    ASSERT_TRUE(deliveries.waitFor(1));
    EXPECT_EQ(task->state(), URLSessionTask::State::Completed);

    // Destroying the session flushes its delivery queue, so a second call would be in by now.
    session.reset();
    // Moves any delivery reposted during destruction into the list before it is counted.
    RunLoop::main().runUntilIdle();
    ASSERT_EQ(deliveries.all().size(), 1u);
    const Delivery& delivery = deliveries.all().front();
    EXPECT_TRUE(delivery.onDeliveryQueue);
    // The completion ran on the session's delivery queue, off the main thread, and only Deliveries
    // moved it onto the main thread.
    EXPECT_FALSE(delivery.onMainThread);
    EXPECT_FALSE(delivery.error);
    ASSERT_TRUE(delivery.response && delivery.data);
    EXPECT_EQ(delivery.response->statusCode, 200);
    EXPECT_EQ(delivery.response->url, server.url("/hello"));
    // The server set "X-Reply", so the lowercase lookup shows response field names match without
    // regard to case.
    EXPECT_EQ(delivery.response->valueForHTTPHeaderField("x-reply"), "yes");
    EXPECT_EQ(delivery.response->valueForHTTPHeaderField("Content-Type"), "text/plain");
    EXPECT_EQ(text(*delivery.data), "hello");
    EXPECT_EQ(server.received().size(), 1u);
}

TEST_F(URLSessionTest, methodHeadersAndBodyReachTheServerAsGiven)
{
    // Binary bytes with a NUL, and a body large enough that curl would ask for 100-continue.
    std::vector<uint8_t> binary { 'a', 0, 'b', 0xff, '\r', '\n' };
    std::vector<uint8_t> large(2 * 1024 * 1024);
    // 31 is odd, so i*31 truncated to a byte runs through all 256 values every 256 bytes, and any
    // dropped or shifted byte changes the echo.
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<uint8_t>(i * 31);

    struct Case {
        std::string method;
        bool upload;
        std::vector<uint8_t> body;
        std::optional<std::string> contentType;
        std::optional<std::string> userAgent;
    };
    const std::vector<Case> cases {
        { "POST", false, bytes("name=value&x=1"), "application/x-www-form-urlencoded", std::nullopt },
        { "POST", false, binary, std::nullopt, "Vexo/1.0" },
        { "POST", true, large, "image/jpeg", std::nullopt },
        { "PUT", true, bytes("put body"), "text/plain", std::nullopt },
        { "PATCH", false, bytes("{\"a\":1}"), "application/json", std::nullopt },
        { "DELETE", false, {}, std::nullopt, std::nullopt },
    };
    for (auto& testCase : cases) {
        SCOPED_TRACE(testCase.method + (testCase.upload ? " upload" : " data") + " of " + std::to_string(testCase.body.size()) + " bytes");
        URLRequest request(server.url("/echo"));
        request.httpMethod = testCase.method;
        // The second set, differing only in case, replaces the first, so exactly one X-Custom
        // reaches the server and it carries "two".
        request.setValue("one", "X-Custom");
        request.setValue("two", "x-custom");
        if (testCase.contentType)
            request.setValue(*testCase.contentType, "Content-Type");
        if (testCase.userAgent)
            request.setValue(*testCase.userAgent, "User-Agent");

        Deliveries deliveries;
        std::shared_ptr<URLSessionTask> task;
        if (testCase.upload) {
            // An upload task sends its own body, never the request's.
            request.httpBody = bytes("ignored");
            task = session->uploadTask(request, testCase.body, deliveries.completion(*session));
        } else {
            if (!testCase.body.empty())
                request.httpBody = testCase.body;
            task = session->dataTask(request, deliveries.completion(*session));
        }
        // Taken before resume so the check below can demand exactly one new request for this case.
        const size_t before = server.received().size();
        task->resume();
        ASSERT_TRUE(deliveries.waitFor(1));

        const Delivery& delivery = deliveries.all().front();
        ASSERT_FALSE(delivery.error) << delivery.error->message;
        EXPECT_EQ(delivery.response->statusCode, 201);
        // The echo route returns the body it received, so equal data means the bytes arrived
        // intact in both directions.
        EXPECT_EQ(delivery.data, testCase.body);

        auto received = server.received();
        ASSERT_EQ(received.size(), before + 1);
        const ReceivedRequest& seen = received.back();
        EXPECT_EQ(seen.method, testCase.method);
        EXPECT_EQ(bytes(seen.body), testCase.body);
        EXPECT_EQ(seen.headers.count("X-Custom"), 1u);
        EXPECT_EQ(LoopbackServer::header(seen.headers, "X-Custom"), "two");
        // header() gives "" for a missing field, so cases with no Content-Type or User-Agent also
        // check that the session added none.
        EXPECT_EQ(LoopbackServer::header(seen.headers, "Content-Type"), testCase.contentType.value_or(""));
        EXPECT_EQ(LoopbackServer::header(seen.headers, "User-Agent"), testCase.userAgent.value_or(""));
        // No Expect field reached the server, even for the 2 MiB upload, so the body went out
        // without waiting for a 100-continue reply.
        EXPECT_EQ(seen.headers.count("Expect"), 0u);
    }
}

TEST_F(URLSessionTest, httpErrorStatusesAreResponsesNotErrors)
{
    for (int status : { 404, 500, 503 }) {
        SCOPED_TRACE(status);
        // Each status arrives as a response with its body and an empty error.
        Delivery delivery = load("/status/" + std::to_string(status));
        EXPECT_FALSE(delivery.error);
        ASSERT_TRUE(delivery.response && delivery.data);
        EXPECT_EQ(delivery.response->statusCode, status);
        EXPECT_EQ(text(*delivery.data), "status body");
    }
}

TEST_F(URLSessionTest, emptyBodyIsAnEmptyVectorNotAbsent)
{
    struct Case {
        std::string method;
        std::string path;
        int status;
    };
    // The /hello route sets a body, but a HEAD reply carries none; all three cases must still give
    // data that is present and empty.
    for (auto& [method, path, status] : std::vector<Case> { { "GET", "/empty", 200 }, { "GET", "/no-content", 204 }, { "HEAD", "/hello", 200 } }) {
        SCOPED_TRACE(method + " " + path);
        URLRequest request(server.url(path));
        request.httpMethod = method;
        Delivery delivery = load(request);
        EXPECT_FALSE(delivery.error);
        ASSERT_TRUE(delivery.response);
        EXPECT_EQ(delivery.response->statusCode, status);
        ASSERT_TRUE(delivery.data.has_value());
        EXPECT_TRUE(delivery.data->empty());
    }
}

TEST_F(URLSessionTest, redirectsAreFollowedWithinHttpAndHttps)
{
    Delivery followed = load("/redirect/hello");
    ASSERT_FALSE(followed.error);
    EXPECT_EQ(followed.response->statusCode, 200);
    EXPECT_EQ(followed.response->url, server.url("/hello"));
    EXPECT_EQ(followed.response->valueForHTTPHeaderField("X-Reply"), "yes");
    // Only the last response's fields: nothing of the redirect itself.
    EXPECT_FALSE(followed.response->valueForHTTPHeaderField("Location"));
    EXPECT_EQ(text(*followed.data), "hello");

    // 303 after a POST continues with a GET, as browsers do.
    URLRequest post(server.url("/redirect/see-other"));
    post.httpMethod = "POST";
    post.httpBody = bytes("a=1");
    Delivery seeOther = load(post);
    ASSERT_FALSE(seeOther.error);
    EXPECT_EQ(text(*seeOther.data), "hello");
    // The follow-up to /hello is the last request recorded, so its method shows the switch away
    // from POST.
    EXPECT_EQ(server.received().back().method, "GET");

    Delivery loop = load("/redirect/loop");
    // A redirect to itself ends with BadServerResponse and neither data nor response.
    EXPECT_EQ(loop.errorCode(), URLError::Code::BadServerResponse);
    EXPECT_FALSE(loop.data);
    EXPECT_FALSE(loop.response);
}

TEST_F(URLSessionTest, onlyHttpAndHttpsAreLoadedAlsoAfterARedirect)
{
    const std::string port = std::to_string(server.port());
    const std::vector<std::string> addresses {
        "file:///etc/hostname",
        "ftp://127.0.0.1:" + port + "/x",
        "gopher://127.0.0.1:" + port + "/x",
        "dict://127.0.0.1:" + port + "/x",
        "data:text/plain,hello",
        server.url("/redirect/file").absoluteString(),
        server.url("/redirect/ftp").absoluteString(),
    };
    for (auto& address : addresses) {
        SCOPED_TRACE(address);
        Delivery delivery = load(URLRequest(*URL::fromString(address)));
        // Each address, whether given directly or reached by a redirect, fails with UnsupportedURL
        // and delivers neither data nor response.
        EXPECT_EQ(delivery.errorCode(), URLError::Code::UnsupportedURL);
        EXPECT_FALSE(delivery.data);
        EXPECT_FALSE(delivery.response);
    }
    // The two redirects are the only requests that reached the server.
    EXPECT_EQ(server.received().size(), 2u);
}

TEST_F(URLSessionTest, responseBodyOverTheLimitFails)
{
    // Only the body limit is set; every other configuration field keeps its default.
    session = std::make_unique<URLSession>(URLSession::Configuration { .maximumResponseBodyBytes = 1000 });
    struct Case {
        std::string path;
        std::optional<size_t> size;
    };
    // 1000 bytes sits exactly at the limit and succeeds, while 1001 fails, so the limit is
    // inclusive. /endless sends no length up front, so it can only be stopped while it is being
    // received.
    for (auto& [path, size] : std::vector<Case> { { "/bytes/1000", 1000 }, { "/bytes/1001", std::nullopt }, { "/bytes/100000", std::nullopt }, { "/endless", std::nullopt } }) {
        SCOPED_TRACE(path);
        Delivery delivery = load(path);
        if (size) {
            EXPECT_FALSE(delivery.error);
            ASSERT_TRUE(delivery.data);
            EXPECT_EQ(delivery.data->size(), *size);
        } else {
            EXPECT_EQ(delivery.errorCode(), URLError::Code::DataLengthExceedsMaximum);
            EXPECT_FALSE(delivery.data);
        }
    }
    // Receiving stopped at the limit, long before the server ran out of bytes to send.
    EXPECT_LT(server.endlessSent(), LoopbackServer::endlessTotal / 4);
}

TEST_F(URLSessionTest, timeoutIntervalIsAnIdleTimeout)
{
    URLRequest stalled(silent.url());
    // The silent server never answers. After 0.3 s with nothing received the task fails with
    // TimedOut, and its connection is closed, which waitForClosed(1) confirms.
    stalled.timeoutInterval = 0.3;
    Delivery timedOut = load(stalled);
    EXPECT_EQ(timedOut.errorCode(), URLError::Code::TimedOut);
    EXPECT_FALSE(timedOut.data);
    EXPECT_FALSE(timedOut.response);
    EXPECT_TRUE(silent.waitForClosed(1));

    // Longer in all than the interval, but never silent for that long.
    URLRequest trickle(server.url("/trickle"));
    // 0.4 s is longer than each 0.1 s gap in /trickle but shorter than its 0.5 s total, so success
    // shows the interval counts only silence.
    trickle.timeoutInterval = 0.4;
    Delivery delivery = load(trickle);
    ASSERT_FALSE(delivery.error) << delivery.error->message;
    EXPECT_EQ(text(*delivery.data), "ttttt");
}

TEST_F(URLSessionTest, aRequestsOwnBodyLimitStopsReceivingThere)
{
    session = std::make_unique<URLSession>(URLSession::Configuration { .maximumResponseBodyBytes = 2000 });
    struct Case {
        std::string path;
        size_t limit;
        std::optional<size_t> size;
    };
    const Case cases[] = {
        { "/bytes/1000", 1000, 1000 },
        { "/bytes/1001", 1000, std::nullopt },
        { "/endless", 1000, std::nullopt },
        // The session's limit still holds over a larger one of the request.
        { "/bytes/2001", 100000, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        URLRequest request(server.url(c.path));
        // The smaller limit wins. The request's 1000 applies under the session's 2000, but a
        // request limit of 100000 cannot lift the session's 2000, so 2001 bytes fail.
        request.maximumResponseBodyBytes = c.limit;
        Delivery delivery = load(request);
        if (c.size) {
            ASSERT_TRUE(delivery.data);
            EXPECT_EQ(delivery.data->size(), *c.size);
        } else {
            EXPECT_EQ(delivery.errorCode(), URLError::Code::DataLengthExceedsMaximum);
            EXPECT_FALSE(delivery.data);
        }
    }
    EXPECT_LT(server.endlessSent(), LoopbackServer::endlessTotal / 4);
}

TEST_F(URLSessionTest, timeoutIntervalForResourceEndsAReplyThatKeepsTrickling)
{
    // Bytes never stop for long, so only the limit on the whole request ends it.
    URLRequest trickle(server.url("/trickle"));
    trickle.timeoutInterval = 0.4;
    // 0.25 s is shorter than the 0.5 s reply, while no gap reaches the 0.4 s idle limit, so only
    // the whole-request limit can end it.
    trickle.timeoutIntervalForResource = 0.25;
    Delivery timedOut = load(trickle);
    EXPECT_EQ(timedOut.errorCode(), URLError::Code::TimedOut);
    EXPECT_FALSE(timedOut.data);

    // Time enough in all, or no limit (zero, negative, not finite): the reply arrives.
    for (const double whole : { 30.0, 0.0, -1.0, std::numeric_limits<double>::infinity(), 1e300 }) {
        SCOPED_TRACE(whole);
        trickle.timeoutIntervalForResource = whole;
        Delivery delivery = load(trickle);
        ASSERT_FALSE(delivery.error) << delivery.error->message;
        EXPECT_EQ(text(*delivery.data), "ttttt");
    }
}

TEST_F(URLSessionTest, cancelAllTasksCancelsWhatIsUnderWayAndTheSessionStaysUsable)
{
    Deliveries deliveries;
    auto stalled = session->dataTask(URLRequest(silent.url()), deliveries.completion(*session, 1));
    auto notResumed = session->dataTask(URLRequest(server.url("/hello")), deliveries.completion(*session, 2));
    stalled->resume();
    ASSERT_TRUE(silent.waitForRequests(1));
    // Only a resumed task is under way.
    EXPECT_EQ(session->tasksUnderWay(), 1u);

    // Only the resumed task gets Cancelled; the never-resumed one stays Suspended and is resumed
    // successfully further down.
    session->cancelAllTasks();
    ASSERT_TRUE(deliveries.waitFor(1));
    EXPECT_EQ(session->tasksUnderWay(), 0u);
    EXPECT_EQ(deliveries.all()[0].taskIdentifier, 1u);
    EXPECT_EQ(deliveries.all()[0].errorCode(), URLError::Code::Cancelled);
    EXPECT_FALSE(deliveries.all()[0].data);
    EXPECT_FALSE(deliveries.all()[0].response);
    EXPECT_EQ(stalled->state(), URLSessionTask::State::Completed);
    EXPECT_EQ(notResumed->state(), URLSessionTask::State::Suspended);
    // The transfer itself stopped: its connection was closed.
    EXPECT_TRUE(silent.waitForClosed(1));

    // A new task right after cancelAllTasks loads normally, so cancelling left the session usable.
    Delivery after = load("/hello");
    EXPECT_FALSE(after.error);
    EXPECT_EQ(text(after.data.value_or(std::vector<uint8_t> {})), "hello");

    notResumed->resume();
    ASSERT_TRUE(deliveries.waitFor(2));
    EXPECT_EQ(deliveries.all()[1].taskIdentifier, 2u);
    EXPECT_FALSE(deliveries.all()[1].error);

    // A task whose handle was dropped once resumed (sent without waiting for the answer) is
    // still under way, and cancelled like the others.
    session->dataTask(URLRequest(silent.url()), deliveries.completion(*session, 3))->resume();
    ASSERT_TRUE(silent.waitForRequests(2));
    EXPECT_EQ(session->tasksUnderWay(), 1u);
    session->cancelAllTasks();
    ASSERT_TRUE(deliveries.waitFor(3));
    EXPECT_EQ(deliveries.all()[2].errorCode(), URLError::Code::Cancelled);
    EXPECT_EQ(session->tasksUnderWay(), 0u);
}

TEST_F(URLSessionTest, cancelCompletesATaskOnceWithCancelled)
{
    Deliveries deliveries;
    auto suspended = session->dataTask(URLRequest(server.url("/hello")), deliveries.completion(*session, 1));
    // Cancelling a suspended task completes it with Cancelled. The second cancel and the later
    // resume change nothing, so it delivers once and never sends.
    suspended->cancel();
    suspended->cancel();
    suspended->resume();

    auto running = session->dataTask(URLRequest(silent.url()), deliveries.completion(*session, 2));
    running->resume();
    ASSERT_TRUE(silent.waitForRequests(1));
    running->cancel();
    // The state has already left Running when cancel returns, before any delivery is awaited.
    EXPECT_NE(running->state(), URLSessionTask::State::Running);
    running->cancel();
    EXPECT_TRUE(silent.waitForClosed(1));

    ASSERT_TRUE(deliveries.waitFor(2));
    // Destroying the session flushes its delivery queue, so a duplicate delivery would show up in
    // the count of two.
    session.reset();
    RunLoop::main().runUntilIdle();
    ASSERT_EQ(deliveries.all().size(), 2u);
    for (auto& delivery : deliveries.all()) {
        SCOPED_TRACE(delivery.taskIdentifier);
        EXPECT_EQ(delivery.errorCode(), URLError::Code::Cancelled);
        EXPECT_TRUE(delivery.onDeliveryQueue);
    }
    EXPECT_EQ(suspended->state(), URLSessionTask::State::Completed);
    EXPECT_EQ(running->state(), URLSessionTask::State::Completed);
    // The task cancelled before it was resumed never went out.
    EXPECT_TRUE(server.received().empty());
}

TEST_F(URLSessionTest, destroyingASessionCancelsEveryTaskAndDeliversBeforeReturning)
{
    Deliveries deliveries;
    auto stalled = session->dataTask(URLRequest(silent.url()), deliveries.completion(*session, 1));
    auto notResumed = session->dataTask(URLRequest(server.url("/hello")), deliveries.completion(*session, 2));
    stalled->resume();
    ASSERT_TRUE(silent.waitForRequests(1));

    // Destruction cancels both the running and the never-resumed task and delivers both before it
    // returns; runUntilIdle then moves the reposted deliveries into the list.
    session.reset();
    RunLoop::main().runUntilIdle();
    ASSERT_EQ(deliveries.all().size(), 2u);
    for (auto& delivery : deliveries.all())
        EXPECT_EQ(delivery.errorCode(), URLError::Code::Cancelled);
    EXPECT_TRUE(silent.waitForClosed(1));

    // The tasks outlive their session harmlessly.
    stalled->cancel();
    notResumed->resume();
    EXPECT_EQ(notResumed->state(), URLSessionTask::State::Completed);
}

TEST_F(URLSessionTest, refusedConnectionIsCannotConnectToHost)
{
    // A socket bound but not listening holds the port, and connecting to it is refused.
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(socket, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length), 0);

    // The socket is closed only after load returns, so the port stays held, and refused, for the
    // whole attempt.
    Delivery delivery = load(URLRequest(*URL::fromString("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/")));
    ::close(socket);
    EXPECT_EQ(delivery.errorCode(), URLError::Code::CannotConnectToHost);
    EXPECT_FALSE(delivery.data);
    EXPECT_FALSE(delivery.response);
}

TEST_F(URLSessionTest, malformedHeaderFieldsAndMethodsAreRefusedBeforeSending)
{
    // Three cases: a CR LF in a value, a space in a name and a NUL in a value. Each must make the
    // request fail, and the NUL case needs the explicit length 3 because a C string would end
    // there.
    for (auto [name, value] : std::vector<std::pair<std::string, std::string>> { { "X-Test", "a\r\nX-Injected: 1" }, { "X Bad", "v" }, { "X-Test", std::string("a\0b", 3) } }) {
        URLRequest request(server.url("/hello"));
        request.setValue(value, name);
        EXPECT_TRUE(load(request).error);
    }
    URLRequest badMethod(server.url("/hello"));
    // A method that carries CR LF and a second request line is refused too; received() staying
    // empty shows none of these requests reached the server.
    badMethod.httpMethod = "GET /x HTTP/1.1\r\nX:";
    EXPECT_TRUE(load(badMethod).error);
    EXPECT_EQ(server.received().size(), 0u);
}

TEST_F(URLSessionTest, acceptEncodingSetByTheRequestIsDecoded)
{
    URLRequest request(server.url("/text"));
    // Content-Encoding stays in the response fields, while the data comes back decoded to the
    // 20000 'z' bytes the route produced.
    request.setValue("gzip", "Accept-Encoding");
    Delivery delivery = load(request);
    ASSERT_FALSE(delivery.error);
    EXPECT_EQ(delivery.response->valueForHTTPHeaderField("Content-Encoding"), "gzip");
    EXPECT_EQ(text(*delivery.data), std::string(20000, 'z'));
}

TEST_F(URLSessionTest, tasksMadeResumedAndCancelledFromManyThreadsCompleteOnceEach)
{
    constexpr int threadCount = 4;
    constexpr int tasksPerThread = 25;
    std::mutex mutex;
    std::map<int, int> calls;
    std::atomic<int> total { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < tasksPerThread; ++i) {
                const int key = t * tasksPerThread + i;
                // Odd i loads /hello and even i a 5000-byte reply. Each completion must see a
                // response or a Cancelled error, and each key must be called exactly once.
                auto task = session->dataTask(URLRequest(server.url(i % 2 ? "/hello" : "/bytes/5000")), [&, key](auto, auto response, auto error) {
                    std::lock_guard lock(mutex);
                    ++calls[key];
                    EXPECT_TRUE(response || (error && error->code == URLError::Code::Cancelled));
                    ++total;
                });
                task->resume();
                // About one task in three is cancelled right after resume, and every seventh step
                // calls cancelAllTasks, which also reaches tasks other threads have under way.
                if ((i + t) % 3 == 0)
                    task->cancel();
                if ((i + t) % 7 == 0)
                    session->cancelAllTasks();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Destroying the session waits for every completion.
    session.reset();
    // These callbacks count directly instead of hopping to the main queue, so the totals are
    // complete once reset returns, with no run loop turn.
    EXPECT_EQ(total.load(), threadCount * tasksPerThread);
    std::lock_guard lock(mutex);
    EXPECT_EQ(calls.size(), size_t(threadCount * tasksPerThread));
    for (auto& [identifier, count] : calls)
        EXPECT_EQ(count, 1) << identifier;
}

TEST(URLSessionDeathTest, destroyingASessionFromItsOwnDeliveryQueueStopsTheProgram)
{
    // The threadsafe style runs the death statement in a freshly started child process, which
    // suits a program that already has threads running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            // Shutting down waits for deliveries to finish, which from a delivery itself would
            // wait for ever.
            auto* session = new URLSession;
            std::promise<void> finished;
            auto task = session->dataTask(URLRequest(*URL::fromString("http://127.0.0.1:1/")), [session, &finished](auto, auto, auto) {
                delete session;
                finished.set_value();
            });
            // A task cancelled before it was resumed completes on the delivery queue at once.
            task->cancel();
            finished.get_future().wait_for(10s);
        },
        "ASSERTION FAILED: !m_deliveryQueue \\|\\| !m_deliveryQueue->isCurrent\\(\\)");
}

TEST(URLRequest, headerFieldsAreMatchedWithoutRegardToCase)
{
    URLRequest request(*URL::fromString("https://example.com/"));
    EXPECT_EQ(request.httpMethod, "GET");
    // Defaults of a new request: GET, a 60 s timeout and the protocol's cache policy.
    EXPECT_EQ(request.timeoutInterval, 60);
    EXPECT_EQ(request.cachePolicy, URLRequestCachePolicy::UseProtocolCachePolicy);
    request.setValue("text/plain", "Content-Type");
    request.setValue("a", "X-List");
    // addValue appends to the field under any case of its name, giving "a, b"; a later setValue
    // replaces the whole value.
    request.addValue("b", "x-list");
    EXPECT_EQ(request.valueForHTTPHeaderField("content-type"), "text/plain");
    EXPECT_EQ(request.valueForHTTPHeaderField("X-LIST"), "a, b");
    request.setValue("image/jpeg", "CONTENT-TYPE");
    request.setValue("c", "X-List");
    EXPECT_EQ(request.valueForHTTPHeaderField("Content-Type"), "image/jpeg");
    EXPECT_EQ(request.valueForHTTPHeaderField("X-List"), "c");
    // Names differing only in case share one entry, so only Content-Type and X-List remain.
    EXPECT_EQ(request.allHTTPHeaderFields().size(), 2u);
    EXPECT_FALSE(request.valueForHTTPHeaderField("Accept"));
}

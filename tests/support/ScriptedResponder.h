#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vexo::test {

// A loopback HTTP server that answers each path with a reply the test sets, and records
// every request it gets byte for byte (one request per connection). For replies the real backend never gives (malformed JSON, an array,
// a status of 0) and for looking at the exact bytes the app sends.
class ScriptedResponder {
public:
    // Answered only with these credentials; any other request gets 401 with a Basic challenge.
    struct BasicAuthentication {
        std::string realm;
        std::string user;
        std::string password;
    };
    struct Reply {
        int status { 200 };
        std::string contentType { "application/json" };
        std::string body;
        // Extra header fields (Location, Set-Cookie, WWW-Authenticate...), in order.
        std::vector<std::pair<std::string, std::string>> headers {};
        std::optional<BasicAuthentication> basicAuthentication {};
        // The request is read and recorded, and the connection stays open without a reply
        // until the responder goes away.
        bool neverAnswer { false };
        // When positive, the body goes out one byte at a time, this many seconds apart (a
        // connection that drips), until it is all sent or the client hangs up.
        double dripSeconds { 0 };
    };
    struct Request {
        std::string method;
        std::string path;
        // The request line's target as sent, query included.
        std::string target;
        std::map<std::string, std::string> headers;
        std::string body;
        // When the whole header block had arrived.
        std::chrono::steady_clock::time_point receivedAt {};
        std::string header(const std::string& name) const;
    };

    ScriptedResponder();
    ~ScriptedResponder();
    ScriptedResponder(const ScriptedResponder&) = delete;
    ScriptedResponder& operator=(const ScriptedResponder&) = delete;

    const std::string& baseURL() const { return m_baseURL; }
    // Answers `path` (any method) with `reply` from now on; other paths get 404.
    void reply(const std::string& path, Reply reply);
    std::vector<Request> requests() const;
    std::vector<Request> requests(const std::string& path) const;
    // Waits (real time) until `path` got at least `count` requests.
    bool waitForRequests(const std::string& path, size_t count, double timeoutSeconds = 5) const;

private:
    void serve();
    void handle(int connection);

    int m_listener { -1 };
    std::atomic<bool> m_stopping { false };
    std::thread m_thread;
    std::string m_baseURL;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::map<std::string, Reply> m_replies;
    std::vector<Request> m_requests;
    std::vector<int> m_heldConnections;
};

}

#pragma once

#include "backend/Clock.h"
#include "backend/Config.h"
#include "backend/Result.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace vexo::backend {

class HTTPServer;
class Routes;
class Sweeper;
class UploadStore;

// The whole service: opens and reconciles the store, binds, then serves on its own threads
// and sweeps expired uploads until stop(). Uploads age on `clock` (the system's unless given).
class Service {
public:
    static Result<std::unique_ptr<Service>> start(const Config& config, std::shared_ptr<Clock> clock = nullptr);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // "http://HOST:PORT" (or "https://" with TLS) as really listened on.
    const std::string& listenURL() const { return m_listenURL; }
    // The base of the public image addresses.
    const std::string& publicURL() const { return m_publicURL; }
    // Stops accepting, finishes requests under way, stops the sweeper and closes the store.
    void stop();

private:
    Service() = default;

    std::string m_listenURL;
    std::string m_publicURL;
    std::unique_ptr<UploadStore> m_store;
    std::unique_ptr<Routes> m_routes;
    std::unique_ptr<HTTPServer> m_server;
    std::unique_ptr<Sweeper> m_sweeper;
    std::thread m_serverThread;
    std::atomic<bool> m_serverFinished { false };
    bool m_stopped { false };
};

}

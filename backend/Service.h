#pragma once

#include "backend/Clock.h"
#include "backend/Config.h"
#include "backend/Result.h"

#include <functional>
#include <memory>
#include <string>

namespace vexo::backend {

class HTTPServer;
class Routes;
class Sweeper;
class UploadStore;

// The whole service: opens and reconciles the store, binds, then serves on its own threads
// and sweeps expired uploads until stop(). Uploads age on `clock` (the system's unless given).
class Service {
public:
    // `listenerLost` is called when the listening socket failed and could not be made again
    // (the service then listens nowhere and should be restarted).
    static Result<std::unique_ptr<Service>> start(const Config& config, std::shared_ptr<Clock> clock = nullptr,
        std::function<void(const std::string& reason)> listenerLost = {});
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // "http://HOST:PORT" (or "https://" with TLS) as really listened on.
    const std::string& listenURL() const { return m_listenURL; }
    // The base of the public image addresses.
    const std::string& publicURL() const { return m_publicURL; }
    // Stops accepting, gives requests under way the grace period, stops the sweeper and closes
    // the store.
    void stop();

private:
    Service() = default;

    std::string m_listenURL;
    std::string m_publicURL;
    std::unique_ptr<UploadStore> m_store;
    std::unique_ptr<Routes> m_routes;
    std::unique_ptr<HTTPServer> m_server;
    std::unique_ptr<Sweeper> m_sweeper;
    bool m_stopped { false };
};

}

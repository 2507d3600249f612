/*
 * Brings the service up in a fixed order: the configuration is checked, then the TLS certificate,
 * then the upload store is opened, reconciled with its files and swept of expired uploads, with
 * what start-up removed or kept aside reported on stderr. Only then are the routes, the HTTP
 * server and the bound address set up, the public address derived, the sweeper started and the
 * server started. stop() tears this down in the reverse order of use: the server first, so that no
 * request reaches the store, then the sweeper, then routes and store.
 */
#include "backend/Service.h"

#include "backend/HTTPServer.h"
#include "backend/Routes.h"
#include "backend/Sweeper.h"
#include "backend/TLSContext.h"
#include "backend/UploadIndex.h"
#include "backend/UploadStore.h"

#include <chrono>
#include <cstdio>

namespace vexo::backend {

Result<std::unique_ptr<Service>> Service::start(const Config& config, std::shared_ptr<Clock> clock, std::function<void(const std::string&)> listenerLost)
{
    using Started = Result<std::unique_ptr<Service>>;
    if (auto error = config.validate())
        return Started::failure(*error);
    // On any early return below, this partly built service is destroyed and its destructor runs
    // stop(), which checks each member for null.
    std::unique_ptr<Service> service(new Service);

    // The certificate is checked before the data folder is touched.
    std::shared_ptr<const TLSContext> tls;
    if (!config.tlsCertificateFile.empty()) {
        auto loaded = TLSContext::load(config.tlsCertificateFile, config.tlsKeyFile);
        if (!loaded)
            return Started::failure(loaded.error());
        tls = std::move(loaded.value());
    }

    if (!clock)
        clock = SystemClock::create();
    const std::string dataDir = config.resolvedDataDir();
    // The lambda holds its own reference to the clock, so the store can read the time for as long
    // as it lives.
    auto store = UploadStore::open(dataDir, config.retentionSeconds, [clock] { return clock->now(); }, config.minFreeBytes);
    if (!store)
        return Started::failure(store.error());
    service->m_store = std::move(store.value());
    const auto reconciled = service->m_store->reconcile();
    // An index that cannot be read to its end stops start-up rather than letting uploads be
    // treated as unlisted.
    if (!reconciled.complete)
        return Started::failure(UploadIndex::damagedMessage(dataDir + "/index.sqlite3", "it cannot be read to its end"));
    const auto swept = service->m_store->sweepExpired();
    if (reconciled.incomingRemoved || reconciled.recordsRemoved || swept.expired || swept.keptAsideDeleted)
        std::fprintf(stderr, "vexo-backend: start-up removed %zu unfinished files from incoming/, %zu records without a file, %zu expired uploads, "
            "%zu kept-aside files past the retention time\n", reconciled.incomingRemoved, reconciled.recordsRemoved, swept.expired, swept.keptAsideDeleted);
    if (reconciled.filesKeptAside || reconciled.filesLeftInPlace)
        std::fprintf(stderr, "vexo-backend: start-up kept aside %zu files of %s/uploads that the index does not list%s: they are not served, "
            "and are deleted once kept aside for retention_seconds (%g s). They are uploads under way when the service stopped, or "
            "uploads the index lost (its -wal file lost or damaged, an older copy of it put back). To serve them again: stop the "
            "service, put back the index that lists them (with its -wal file), move the files back into uploads/ and start it; "
            "to free the space at once, delete them.\n",
            reconciled.filesKeptAside + reconciled.filesLeftInPlace, dataDir.c_str(),
            reconciled.filesLeftInPlace ? (" (" + std::to_string(reconciled.filesKeptAside) + " moved to " + dataDir + "/kept-aside, "
                + std::to_string(reconciled.filesLeftInPlace) + " left in place)").c_str()
                                        : (" (moved to " + dataDir + "/kept-aside)").c_str(),
            config.retentionSeconds);
    // A disk already below min_free_bytes is only reported; the service still starts.
    if (!service->m_store->hasRoomFor(0))
        std::fprintf(stderr, "vexo-backend: the disk of %s has %llu KiB free, less than min_free_bytes (%llu KiB): uploads are refused "
            "(507) until space is freed; removal and expiry go on\n", dataDir.c_str(),
            static_cast<unsigned long long>(service->m_store->freeBytes() / 1024), static_cast<unsigned long long>(config.minFreeBytes / 1024));

    HTTPServer::Settings settings;
    settings.workerThreads = config.maxThreads;
    settings.keepAliveTimeoutSeconds = config.keepAliveTimeoutSeconds;
    settings.keepAliveMaxRequests = config.keepAliveMaxRequests;
    settings.ioTimeoutSeconds = config.ioTimeoutSeconds;
    settings.headerTimeoutSeconds = config.headerTimeoutSeconds;
    settings.bodyTimeoutSeconds = config.bodyTimeoutSeconds;
    settings.minBodyBytesPerSecond = config.minBodyBytesPerSecond;
    settings.minReplyBytesPerSecond = config.minReplyBytesPerSecond;
    settings.maxConnections = config.maxConnections;
    settings.maxConnectionsPerClient = config.maxConnectionsPerClient;
    settings.shutdownGraceSeconds = config.shutdownGraceSeconds;
    settings.tls = std::move(tls);
    // Taken before the settings are handed over, to choose the scheme of the listen address.
    const bool secure = settings.tls != nullptr;

    // The public address depends on the port really bound; it is set before serving starts.
    service->m_routes = std::make_unique<Routes>(config, *service->m_store);
    // The server is given the routes' table, so the routes must outlive the server; stop() resets
    // the server before the routes.
    service->m_server = std::make_unique<HTTPServer>(settings, service->m_routes->table());
    const auto bound = service->m_server->bind(config.listen.host, config.listen.port);
    if (!bound)
        return Started::failure("cannot listen on " + config.listen.toString());
    service->m_listenURL = (secure ? "https://" : "http://") + *bound;
    service->m_publicURL = config.publicURL.empty() ? service->m_listenURL : config.publicURL;
    while (service->m_publicURL.ends_with('/'))
        service->m_publicURL.pop_back();
    service->m_routes->setPublicURL(service->m_publicURL);

    UploadStore* storePointer = service->m_store.get();
    // The task holds a raw store pointer, so the sweeper must be stopped before the store is
    // reset, as stop() does.
    service->m_sweeper = std::make_unique<Sweeper>(config.sweepIntervalSeconds, [storePointer] { storePointer->sweepExpired(); }, clock);
    service->m_server->start(std::move(listenerLost));
    return Started::success(std::move(service));
}

Service::~Service()
{
    stop();
}

void Service::stop()
{
    // Makes stop() safe to call twice: an explicit stop followed by the destructor does nothing
    // the second time.
    if (m_stopped)
        return;
    m_stopped = true;
    if (m_server)
        m_server->stop();
    if (m_sweeper)
        m_sweeper->stop();
    m_server.reset();
    m_routes.reset();
    m_store.reset();
}

}

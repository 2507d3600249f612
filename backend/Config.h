#pragma once

#include "backend/ListenAddress.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexo::backend {

// The values the status address hands to the app.
struct StatusReply {
    std::string appURL { "https://vexo.example/app" };
    std::string appShareURL { "https://vexo.example/app" };
    bool checkForUpdates { false };
    std::string latestAppVersion { "1.0" };
    bool forceUpdate { false };
    bool showAds { false };

    nlohmann::json toJSON() const;
};

// A search engine the redirect address may send a browser to. "{u}" in the template stands
// for the percent-encoded image address.
struct SearchEngine {
    std::string name {};
    std::string urlTemplate {};
};

// Every setting of the service. The defaults run on loopback with no set-up.
struct Config {
    static constexpr const char* defaultAPIKey = "4z4n4emkr4e092f4ex07nvfl0sa7w47";

    ListenAddress listen {};
    // Base of the public image addresses; empty means the address really listened on, with
    // the scheme served ("http://" or "https://").
    std::string publicURL {};
    // Empty means $XDG_DATA_HOME/vexo-backend (or ~/.local/share/vexo-backend).
    std::string dataDir {};
    std::string apiKey { defaultAPIKey };
    double retentionSeconds { 24 * 60 * 60 };
    size_t maxUploadBytes { 10 * 1024 * 1024 };
    // Uploads are refused (507) while the data folder's disk has less free than this, so that
    // removal, expiry and start-up always find room.
    uint64_t minFreeBytes { 256 * 1024 * 1024 };
    double sweepIntervalSeconds { 60 };
    StatusReply status {};
    std::vector<SearchEngine> searchEngines { defaultSearchEngines() };
    // Connection handling. Connections are served by event threads; handlers that wait for
    // the disk (removals) by at most this many worker threads.
    size_t maxThreads { 16 };
    int keepAliveTimeoutSeconds { 5 };
    size_t keepAliveMaxRequests { 10000 };
    // The longest wait for a client to send or take data within a request, and the first
    // wait before the minimum rates below apply.
    int ioTimeoutSeconds { 10 };
    // Whole-request deadlines, however a client paces its bytes: for the header block (from
    // the accept, for a connection's first request), and for the body after it.
    int headerTimeoutSeconds { 10 };
    int bodyTimeoutSeconds { 120 };
    // Request bodies and replies slower than this (after the first wait) are cut off.
    double minBodyBytesPerSecond { 1024 };
    double minReplyBytesPerSecond { 1024 };
    // Open connections in all, and per client (an IPv4 address, or an IPv6 /64).
    size_t maxConnections { 10000 };
    size_t maxConnectionsPerClient { 64 };
    // After SIGTERM, how long requests under way may go on before their connections close.
    double shutdownGraceSeconds { 10 };
    // Bytes of uploads one client may send per period.
    unsigned long long uploadQuotaBytes { 256ULL * 1024 * 1024 };
    double uploadQuotaPeriodSeconds { 3600 };
    // PEM files of the certificate chain and its key: both set, the service speaks HTTPS only.
    std::string tlsCertificateFile {};
    std::string tlsKeyFile {};

    static std::vector<SearchEngine> defaultSearchEngines();
    static std::string defaultDataDir();

    // Reads the entries of a config-file object over these settings. Unknown keys and values
    // of the wrong type or range are errors (the text says which key).
    std::optional<std::string> apply(const nlohmann::json& object);
    // Checks the settings as a whole; returns what is wrong, if anything.
    std::optional<std::string> validate() const;

    std::string resolvedDataDir() const { return dataDir.empty() ? defaultDataDir() : dataDir; }
};

}

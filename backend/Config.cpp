/*
 * Checks settings read from JSON objects and applies them, then checks them as a whole. Small
 * readers each test one JSON value's type and range, and on failure return a message naming the
 * key. apply() walks an object's entries, hands each known key to its reader, and stops at the
 * first error. The status and search-engine objects have their own walkers. validate() then checks
 * what single entries cannot: pairs of settings, addresses and the data folder.
 */
#include "backend/Config.h"

#include "kit/foundation/URL.h"

#include <pwd.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>

namespace vexo::backend {

namespace {

bool isAbsoluteHTTPURL(const std::string& text)
{
    const auto url = kit::URL::fromString(text);
    return url && url->isHTTPOrHTTPS() && url->host() && !url->host()->empty();
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to)
{
    // Searching resumes after the inserted text, so replacement text is never searched again:
    // replacing "{u}" by "x" in "a{u}b{u}" gives "axbx".
    for (size_t position = text.find(from); position != std::string::npos; position = text.find(from, position + to.size()))
        text.replace(position, from.size(), to);
    return text;
}

// Each reader writes `out` only when the value passes, so a failed entry leaves the setting as it
// was.
std::optional<std::string> readString(const nlohmann::json& value, const std::string& key, std::string& out)
{
    if (!value.is_string())
        return key + " must be a string";
    out = value.get<std::string>();
    return std::nullopt;
}

std::optional<std::string> readBool(const nlohmann::json& value, const std::string& key, bool& out)
{
    if (!value.is_boolean())
        return key + " must be true or false";
    out = value.get<bool>();
    return std::nullopt;
}

std::optional<std::string> readSeconds(const nlohmann::json& value, const std::string& key, double& out)
{
    // Zero, negatives and values that are not finite are refused; 0.5 passes.
    if (!value.is_number() || !std::isfinite(value.get<double>()) || value.get<double>() <= 0)
        return key + " must be a positive number of seconds";
    out = value.get<double>();
    return std::nullopt;
}

std::optional<std::string> readRate(const nlohmann::json& value, const std::string& key, double& out)
{
    // The rate must be at least 1 byte per second, so 0.5 is refused.
    if (!value.is_number() || !std::isfinite(value.get<double>()) || value.get<double>() < 1)
        return key + " must be a number of bytes per second, at least 1";
    out = value.get<double>();
    return std::nullopt;
}

template<typename Integer>
std::optional<std::string> readCount(const nlohmann::json& value, const std::string& key, Integer& out, long long maximum)
{
    // Only JSON integers from 1 to `maximum` pass: a max_threads of 0, 2.5 or 2000 each gives
    // "max_threads must be a whole number from 1 to 1024".
    if (!value.is_number_integer() || value.get<long long>() < 1 || value.get<long long>() > maximum)
        return key + " must be a whole number from 1 to " + std::to_string(maximum);
    out = static_cast<Integer>(value.get<long long>());
    return std::nullopt;
}

std::optional<std::string> applyStatus(const nlohmann::json& object, StatusReply& status)
{
    if (!object.is_object())
        return std::string("status must be an object");
    // Entries are applied as they come, so an error partway leaves the earlier ones in place.
    for (const auto& [key, value] : object.items()) {
        const std::string name = "status." + key;
        std::optional<std::string> error;
        if (key == "app_url")
            error = readString(value, name, status.appURL);
        else if (key == "app_share_url")
            error = readString(value, name, status.appShareURL);
        else if (key == "check_for_updates")
            error = readBool(value, name, status.checkForUpdates);
        else if (key == "latest_app_version")
            error = readString(value, name, status.latestAppVersion);
        else if (key == "force_update")
            error = readBool(value, name, status.forceUpdate);
        else if (key == "show_ads")
            error = readBool(value, name, status.showAds);
        else
            error = "unknown setting " + name;
        if (error)
            return error;
    }
    return std::nullopt;
}

std::optional<std::string> applySearchEngines(const nlohmann::json& object, std::vector<SearchEngine>& engines)
{
    if (!object.is_object())
        return std::string("search_engines must be an object of name to address template");
    // Built apart and moved in whole, so the object replaces the default engines instead of adding
    // to them, and a bad entry leaves the list untouched.
    std::vector<SearchEngine> result;
    for (const auto& [name, value] : object.items()) {
        if (!value.is_string())
            return "search_engines." + name + " must be a string";
        result.push_back({ name, value.get<std::string>() });
    }
    engines = std::move(result);
    return std::nullopt;
}

}

nlohmann::json StatusReply::toJSON() const
{
    // Uses the same key names that applyStatus reads.
    return {
        { "app_url", appURL },
        { "app_share_url", appShareURL },
        { "check_for_updates", checkForUpdates },
        { "latest_app_version", latestAppVersion },
        { "force_update", forceUpdate },
        { "show_ads", showAds },
    };
}

std::vector<SearchEngine> Config::defaultSearchEngines()
{
    // Each template carries {u} where the encoded image address goes, as validate() requires.
    return {
        { "Google", "https://lens.google.com/uploadbyurl?url={u}" },
        { "Bing", "https://www.bing.com/images/search?view=detailv2&iss=sbi&q=imgurl:{u}" },
        { "Yandex", "https://yandex.com/images/search?rpt=imageview&url={u}" },
        { "Lenso", "https://lenso.ai/en/search-by-url?url={u}" },
    };
}

std::string Config::defaultDataDir()
{
    // An XDG_DATA_HOME that is not absolute is ignored, as if it were unset.
    if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome && dataHome[0] == '/')
        return std::string(dataHome) + "/vexo-backend";
    std::string home;
    // An empty HOME falls back to the password entry, then to the current folder, which gives
    // "./.local/share/vexo-backend"; validate() refuses that relative path.
    if (const char* value = std::getenv("HOME"); value && value[0])
        home = value;
    else if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        home = entry->pw_dir;
    else
        home = ".";
    return home + "/.local/share/vexo-backend";
}

std::optional<std::string> Config::apply(const nlohmann::json& object)
{
    if (!object.is_object())
        return std::string("the configuration must be a JSON object");
    // Entries apply in the object's order; the first bad one ends the walk, with the earlier
    // entries already applied.
    for (const auto& [key, value] : object.items()) {
        std::optional<std::string> error;
        if (key == "listen") {
            std::string text;
            error = readString(value, key, text);
            if (!error) {
                // A listen text that ListenAddress::parse rejects leaves the previous address in
                // place.
                if (auto address = ListenAddress::parse(text))
                    listen = *address;
                else
                    error = "listen must be HOST:PORT";
            }
        } else if (key == "public_url") {
            error = readString(value, key, publicURL);
        } else if (key == "data_dir") {
            error = readString(value, key, dataDir);
        } else if (key == "api_key") {
            error = readString(value, key, apiKey);
        } else if (key == "retention_seconds") {
            error = readSeconds(value, key, retentionSeconds);
        } else if (key == "sweep_interval_seconds") {
            error = readSeconds(value, key, sweepIntervalSeconds);
        } else if (key == "max_upload_bytes") {
            // Each upload may be at most 2^30 bytes; validate() also keeps this within the quota.
            error = readCount(value, key, maxUploadBytes, 1LL << 30);
        } else if (key == "min_free_bytes") {
            // Unlike the counts, 0 is allowed here. Negative integers and anything above 2^50 are
            // refused, and an unsigned JSON number skips the sign test.
            if (!value.is_number_integer() || (!value.is_number_unsigned() && value.get<long long>() < 0) || value.get<uint64_t>() > (1ULL << 50))
                error = key + " must be a whole number of bytes from 0 to 2^50";
            else
                minFreeBytes = value.get<uint64_t>();
        } else if (key == "status") {
            error = applyStatus(value, status);
        } else if (key == "search_engines") {
            error = applySearchEngines(value, searchEngines);
        } else if (key == "max_threads") {
            error = readCount(value, key, maxThreads, 1024);
        } else if (key == "keep_alive_timeout_seconds") {
            error = readCount(value, key, keepAliveTimeoutSeconds, 3600);
        } else if (key == "keep_alive_max_requests") {
            error = readCount(value, key, keepAliveMaxRequests, 1LL << 40);
        } else if (key == "io_timeout_seconds") {
            error = readCount(value, key, ioTimeoutSeconds, 3600);
        } else if (key == "header_timeout_seconds") {
            error = readCount(value, key, headerTimeoutSeconds, 3600);
        } else if (key == "body_timeout_seconds") {
            error = readCount(value, key, bodyTimeoutSeconds, 24 * 3600);
        } else if (key == "max_connections_per_client") {
            error = readCount(value, key, maxConnectionsPerClient, 1000000);
        } else if (key == "max_connections") {
            error = readCount(value, key, maxConnections, 1000000);
        } else if (key == "min_body_bytes_per_second") {
            error = readRate(value, key, minBodyBytesPerSecond);
        } else if (key == "min_reply_bytes_per_second") {
            error = readRate(value, key, minReplyBytesPerSecond);
        } else if (key == "shutdown_grace_seconds") {
            error = readSeconds(value, key, shutdownGraceSeconds);
        } else if (key == "upload_quota_bytes") {
            error = readCount(value, key, uploadQuotaBytes, 1LL << 50);
        } else if (key == "upload_quota_period_seconds") {
            error = readSeconds(value, key, uploadQuotaPeriodSeconds);
        } else if (key == "tls_cert") {
            error = readString(value, key, tlsCertificateFile);
        } else if (key == "tls_key") {
            error = readString(value, key, tlsKeyFile);
        } else {
            error = "unknown setting " + key;
        }
        if (error)
            return error;
    }
    return std::nullopt;
}

std::optional<std::string> Config::validate() const
{
    // api_key has a non-empty default, so only an explicit empty string fails here.
    if (apiKey.empty())
        return std::string("api_key must not be empty");
    if (!publicURL.empty()) {
        const auto url = kit::URL::fromString(publicURL);
        if (!isAbsoluteHTTPURL(publicURL) || url->query() || url->fragment())
            return std::string("public_url must be an absolute http or https address without query");
    }
    // A set data_dir is used as given; an empty one must resolve to an absolute default.
    if (dataDir.empty() && resolvedDataDir().front() != '/')
        return std::string("no data folder: set data_dir");
    if (tlsCertificateFile.empty() != tlsKeyFile.empty())
        return std::string("tls_cert and tls_key go together: set both for HTTPS, or neither");
    // With the defaults, 256 MiB of quota covers a 10 MiB upload; raising max_upload_bytes above
    // the quota on its own fails here.
    if (uploadQuotaBytes < maxUploadBytes)
        return std::string("upload_quota_bytes must be at least max_upload_bytes");
    if (searchEngines.empty())
        return std::string("search_engines must name at least one engine");
    for (const auto& engine : searchEngines) {
        if (engine.name.empty())
            return std::string("a search engine name must not be empty");
        // Each template must hold {u} and, with "x" put in its place, parse as an absolute http or
        // https address.
        if (engine.urlTemplate.find("{u}") == std::string::npos || !isAbsoluteHTTPURL(replaceAll(engine.urlTemplate, "{u}", "x")))
            return "search_engines." + engine.name + " must be an http or https address containing {u}";
    }
    return std::nullopt;
}

}

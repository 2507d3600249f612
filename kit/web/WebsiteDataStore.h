#pragma once

#include "kit/foundation/CompletionHandler.h"
#include "kit/foundation/Date.h"
#include "kit/web/HTTPCookieStorage.h"
#include "kit/web/URLAuthenticationChallenge.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace kit {

// The kinds of website data a store keeps.
namespace WebsiteDataType {
inline constexpr const char* Cookies = "Cookies";
inline constexpr const char* DiskCache = "DiskCache";
inline constexpr const char* MemoryCache = "MemoryCache";
inline constexpr const char* LocalStorage = "LocalStorage";
inline constexpr const char* SessionStorage = "SessionStorage";
inline constexpr const char* IndexedDBDatabases = "IndexedDBDatabases";
inline constexpr const char* ServiceWorkerRegistrations = "ServiceWorkerRegistrations";
inline constexpr const char* OfflineWebApplicationCache = "OfflineWebApplicationCache";
inline constexpr const char* FetchCache = "FetchCache";
inline constexpr const char* HashSalt = "HashSalt";
inline constexpr const char* HSTSCache = "HSTSCache";
}

// Where web views keep cookies, caches and site data. The default store is persistent and
// shared by every web view of the run: its data lives in "WebsiteData" under the app's data
// folder and its caches in "WebsiteData" under the app's cache folder, never under the
// temporary folder (which the app empties). Headless engines keep their cookies in the
// store's cookie storage (a file in the data folder); the WebKitGTK engine keeps its own, in
// SQLite in the same folder, and installs itself as the store's remover so clearing reaches it.
class WebsiteDataStore {
public:
    // Removes data of the given types modified at `since` or later; calls the completion on the
    // main thread when done.
    using Remover = std::function<void(const std::set<std::string>& types, Date since, CompletionHandler<void()> completion)>;

    static std::shared_ptr<WebsiteDataStore> defaultDataStore();
    // A store that keeps everything in memory, for one web view or a few.
    static std::shared_ptr<WebsiteDataStore> nonPersistentDataStore();
    static std::set<std::string> allWebsiteDataTypes();

    bool isPersistent() const { return m_persistent; }
    // Empty for a store that is not persistent.
    const std::string& dataDirectory() const { return m_dataDirectory; }
    const std::string& cacheDirectory() const { return m_cacheDirectory; }

    // Removes the data and calls the completion on a later turn of the main queue, once the
    // engines have done so.
    void removeDataOfTypes(const std::set<std::string>& types, Date since, CompletionHandler<void()> completion);

    // The cookie jar of the headless engine.
    HTTPCookieStorage& httpCookieStore() { return *m_cookieStorage; }
    // Credentials kept for the run, by protection space.
    void setCredential(const URLProtectionSpace& space, const URLCredential& credential);
    std::optional<URLCredential> credential(const URLProtectionSpace& space) const;
    void removeCredential(const URLProtectionSpace& space);

    // An engine that keeps data of its own adds its remover (once per engine kind).
    void addRemover(const std::string& name, Remover remover);
    // Engines can keep their own state here (the WebKitGTK network session), by name.
    std::shared_ptr<void> engineState(const std::string& name) const;
    void setEngineState(const std::string& name, std::shared_ptr<void> state);

    WebsiteDataStore(bool persistent, std::string dataDirectory, std::string cacheDirectory);

private:
    static std::string spaceKey(const URLProtectionSpace& space);

    const bool m_persistent { false };
    const std::string m_dataDirectory;
    const std::string m_cacheDirectory;
    std::unique_ptr<HTTPCookieStorage> m_cookieStorage;
    mutable std::mutex m_mutex;
    std::map<std::string, URLCredential> m_credentials;
    std::map<std::string, Remover> m_removers;
    std::map<std::string, std::shared_ptr<void>> m_engineState;
};

}

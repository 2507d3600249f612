/*
 * Keeps one shared persistent store and makes in-memory ones, each holding its cookie storage,
 * run-long credentials, named engine removers and opaque engine state, the last three behind one
 * mutex. Clearing removes cookies from the cookie storage at once, then fans the request out to
 * every registered remover and joins their completions with a counter, so the caller hears back
 * only after every engine and one extra main-queue turn have finished.
 */
#include "kit/web/WebsiteDataStore.h"

#include "kit/foundation/AppPaths.h"
#include "kit/foundation/DispatchQueue.h"
#include "kit/foundation/FileManager.h"

#include <vector>

namespace kit {

std::shared_ptr<WebsiteDataStore> WebsiteDataStore::defaultDataStore()
{
    // Made on the first call and then returned to every caller for the rest of the run; both
    // folders are created owner-only (0700) before the store is made.
    static std::shared_ptr<WebsiteDataStore> store;
    if (!store) {
        const auto data = appendingPathComponent(AppPaths::homeDirectory(), "WebsiteData");
        const auto cache = appendingPathComponent(AppPaths::cacheDirectory(), "WebsiteData");
        FileManager::defaultManager().createDirectory(data, true, 0700);
        FileManager::defaultManager().createDirectory(cache, true, 0700);
        store = std::make_shared<WebsiteDataStore>(true, data, cache);
    }
    return store;
}

std::shared_ptr<WebsiteDataStore> WebsiteDataStore::nonPersistentDataStore()
{
    // Empty folder paths mark the store as in-memory, and its cookie storage is made without a
    // file.
    return std::make_shared<WebsiteDataStore>(false, std::string(), std::string());
}

std::set<std::string> WebsiteDataStore::allWebsiteDataTypes()
{
    using namespace WebsiteDataType;
    return { Cookies, DiskCache, MemoryCache, LocalStorage, SessionStorage, IndexedDBDatabases, ServiceWorkerRegistrations, OfflineWebApplicationCache, FetchCache, HashSalt, HSTSCache };
}

WebsiteDataStore::WebsiteDataStore(bool persistent, std::string dataDirectory, std::string cacheDirectory)
    : m_persistent(persistent)
    , m_dataDirectory(std::move(dataDirectory))
    , m_cacheDirectory(std::move(cacheDirectory))
    , m_cookieStorage(persistent ? std::make_unique<HTTPCookieStorage>(appendingPathComponent(m_dataDirectory, "cookies.json")) : std::make_unique<HTTPCookieStorage>())
{
}

void WebsiteDataStore::removeDataOfTypes(const std::set<std::string>& types, Date since, CompletionHandler<void()> completion)
{
    if (types.count(WebsiteDataType::Cookies))
        m_cookieStorage->removeCookiesSinceDate(since);
    std::vector<Remover> removers;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [name, remover] : m_removers)
            removers.push_back(remover);
    }
    // The completion runs once every engine has finished.
    struct Pending {
        size_t remaining { 0 };
        CompletionHandler<void()> completion;
    };
    auto pending = std::make_shared<Pending>();
    // One more than the remover count: the extra share is finished by the main-queue task below,
    // so the completion never runs before this method returns, even with no removers (remaining
    // starts at 1). With two removers it starts at 3.
    pending->remaining = removers.size() + 1;
    pending->completion = std::move(completion);
    auto finishOne = [pending] {
        if (--pending->remaining == 0 && pending->completion)
            pending->completion();
    };
    for (auto& remover : removers)
        remover(types, since, CompletionHandler<void()>(finishOne));
    DispatchQueue::main().async([finishOne] { finishOne(); });
}

std::string WebsiteDataStore::spaceKey(const URLProtectionSpace& space)
{
    return space.protocol + "://" + space.host + ":" + std::to_string(space.port) + "/" + space.realm.value_or("");
}

void WebsiteDataStore::setCredential(const URLProtectionSpace& space, const URLCredential& credential)
{
    std::lock_guard lock(m_mutex);
    m_credentials[spaceKey(space)] = credential;
}

std::optional<URLCredential> WebsiteDataStore::credential(const URLProtectionSpace& space) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_credentials.find(spaceKey(space));
    if (it == m_credentials.end())
        return std::nullopt;
    return it->second;
}

void WebsiteDataStore::removeCredential(const URLProtectionSpace& space)
{
    std::lock_guard lock(m_mutex);
    m_credentials.erase(spaceKey(space));
}

void WebsiteDataStore::addRemover(const std::string& name, Remover remover)
{
    std::lock_guard lock(m_mutex);
    m_removers[name] = std::move(remover);
}

std::shared_ptr<void> WebsiteDataStore::engineState(const std::string& name) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_engineState.find(name);
    return it == m_engineState.end() ? nullptr : it->second;
}

void WebsiteDataStore::setEngineState(const std::string& name, std::shared_ptr<void> state)
{
    std::lock_guard lock(m_mutex);
    m_engineState[name] = std::move(state);
}

}

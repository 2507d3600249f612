/*
 * Decodes history pictures on a serial queue and caches the results on the main thread in a
 * most-recently-used list bounded by a byte budget. load hops to the queue to read and scale the
 * file, then back to the main thread to insert the result and call the completion. Shared atomic
 * flags let the loader's destruction and a ticket's cancellation reach work already queued, and a
 * shared counter tracks loads not yet settled.
 */
#include "screens/history/HistoryPictureLoader.h"

#include "kit/foundation/Assertions.h"
#include "kit/foundation/DispatchQueue.h"
#include "kit/foundation/FileManager.h"
#include "kit/foundation/RunLoop.h"
#include "kit/graphics/Image.h"
#include "services/SearchHistory.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

namespace vexo {

namespace {

// What an unreadable entry costs in the cache: it holds no pixels, but counts for something so
// that a folder of broken files cannot grow the cache without bound.
constexpr size_t unreadableEntryBytes = 256;

size_t pictureBytes(const std::shared_ptr<kit::Image>& picture)
{
    if (!picture)
        return unreadableEntryBytes;
    const kit::Size size = picture->size();
    // Four bytes per pixel at the picture's scale: a 100 by 50 point picture at scale 2 costs 200
    // × 100 × 4 = 80,000 bytes.
    return static_cast<size_t>(std::ceil(size.width * picture->scale()) * std::ceil(size.height * picture->scale()) * 4);
}

}

std::optional<HistoryPictureLoader::Key> HistoryPictureLoader::keyForEntry(const std::string& folder, const std::string& name)
{
    if (!SearchHistory::isEntryName(name))
        return std::nullopt;
    struct stat status { };
    // stat follows links, so a link to a regular file gets its target's identity; the name is
    // appended to the folder directly, so the folder must already end in a separator.
    if (::stat((folder + name).c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    // Seconds and nanoseconds fold into one count, so a rewrite within the same second can still
    // change the key.
    return Key { name, static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino), static_cast<int64_t>(status.st_size),
        static_cast<int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec };
}

HistoryPictureLoader::HistoryPictureLoader(size_t capacityBytes)
    : m_capacityBytes(capacityBytes)
    , m_queue(kit::DispatchQueue::makeSerial("vexo.history.pictures"))
{
}

HistoryPictureLoader::~HistoryPictureLoader()
{
    // Each queued block holds its own reference to this flag, so it sees the flag after the loader
    // is gone and skips its read.
    m_stopped->store(true);
}

std::optional<std::shared_ptr<kit::Image>> HistoryPictureLoader::cachedPicture(const Key& key, kit::Size pixels)
{
    ASSERT(kit::isMainThread());
    const auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& entry) { return entry.key == key && entry.pixels == pixels; });
    if (it == m_entries.end())
        return std::nullopt;
    // splice moves the found entry to the front without invalidating the iterator, so it is still
    // read after the move.
    m_entries.splice(m_entries.begin(), m_entries, it);
    return it->picture;
}

void HistoryPictureLoader::insert(Entry entry)
{
    // One entry per name: a newer file or another size replaces what the name had.
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->key.name == entry.key.name) {
            m_cachedBytes -= it->bytes;
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
    m_cachedBytes += entry.bytes;
    m_entries.push_front(std::move(entry));
    // Evicts from the least recently used end but keeps at least one entry, so a single picture
    // larger than the whole budget is still cached.
    while (m_cachedBytes > m_capacityBytes && m_entries.size() > 1) {
        m_cachedBytes -= m_entries.back().bytes;
        m_entries.pop_back();
    }
}

std::shared_ptr<kit::Image> HistoryPictureLoader::decodeCovering(std::vector<uint8_t> bytes, kit::Size pixels)
{
    auto picture = kit::Image::fromData(std::move(bytes));
    if (!picture || picture->isEmpty() || pixels.width <= 0 || pixels.height <= 0)
        return nullptr;
    const kit::Size size = picture->size();
    // Example: a 4000 × 3000 picture for 200 × 100 pixels gives max(0.05, 0.033) = 0.05, so 200 ×
    // 150, with both sides covering the target. The min with 1 keeps a smaller picture at its own
    // size.
    const double factor = std::min(1.0, std::max(pixels.width / size.width, pixels.height / size.height));
    const kit::Size target { std::max(1.0, std::round(size.width * factor)), std::max(1.0, std::round(size.height * factor)) };
    return picture->drawnInto(target);
}

HistoryPictureLoader::Ticket HistoryPictureLoader::load(const std::string& path, Key key, kit::Size pixels, std::function<void(std::shared_ptr<kit::Image>)> completion)
{
    ASSERT(kit::isMainThread());
    Ticket ticket;
    // Raised on the main thread before the block is queued; it comes down once, either on the
    // queue when the block skips its work or on the main thread when the result arrives, even if
    // the loader is gone by then.
    ++*m_loadsUnderWay;
    m_queue->async([weakSelf = weak_from_this(), stopped = m_stopped, underWay = m_loadsUnderWay, cancelled = ticket.m_cancelled, path, key = std::move(key), pixels, completion = std::move(completion)]() mutable {
        if (stopped->load() || cancelled->load()) {
            --*underWay;
            return;
        }
        auto bytes = kit::FileManager::defaultManager().contentsAtPath(path, maximumFileBytes);
        auto picture = bytes ? decodeCovering(std::move(*bytes), pixels) : nullptr;
        kit::DispatchQueue::main().async([weakSelf, underWay, cancelled, key = std::move(key), pixels, picture = std::move(picture), completion = std::move(completion)]() mutable {
            --*underWay;
            auto self = weakSelf.lock();
            if (!self)
                return;
            // A cancelled load still caches what it decoded, so a later request for the same key
            // and size is served from memory; only the completion is skipped.
            self->insert(Entry { key, pixels, picture, pictureBytes(picture) });
            if (!cancelled->load())
                completion(std::move(picture));
        });
    });
    return ticket;
}

}

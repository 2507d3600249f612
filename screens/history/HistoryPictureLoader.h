#pragma once

#include "kit/graphics/Geometry.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

namespace kit {
class DispatchQueue;
class Image;
}

namespace vexo {

// Pictures for the history rows: decoded on a queue of their own (never on the main thread),
// drawn at the size the row shows them (a JPEG decodes with DCT scaling, so a 12-megapixel file
// never becomes full-size pixels), and kept in a small cache keyed by the entry's name and its
// file's identity, so a file replaced under the same name is decoded again. The cache and the
// completions belong to the main thread.
class HistoryPictureLoader : public std::enable_shared_from_this<HistoryPictureLoader> {
public:
    // What makes a file the same file: its name in the folder, device, inode, size and change
    // time. Only regular files (a link to one counts) have one.
    struct Key {
        std::string name;
        uint64_t device { 0 };
        uint64_t inode { 0 };
        int64_t size { 0 };
        int64_t modifiedNanoseconds { 0 };
        bool operator==(const Key&) const = default;
    };
    static std::optional<Key> keyForEntry(const std::string& folder, const std::string& name);

    // Files larger than this are not read: they are treated as unreadable pictures.
    static constexpr size_t maximumFileBytes = 64u << 20;

    explicit HistoryPictureLoader(size_t capacityBytes);
    ~HistoryPictureLoader();

    // A cached result for the key at this size: the picture, or null for a file known not to
    // be a picture. None when it has not been decoded yet.
    std::optional<std::shared_ptr<kit::Image>> cachedPicture(const Key& key, kit::Size pixels);

    // Cancels a load that has not finished; its completion never runs.
    class Ticket {
    public:
        void cancel() { m_cancelled->store(true); }
        bool isCancelled() const { return m_cancelled->load(); }

    private:
        friend class HistoryPictureLoader;
        std::shared_ptr<std::atomic<bool>> m_cancelled { std::make_shared<std::atomic<bool>>(false) };
    };
    // Decodes the file at `path` to cover `pixels` (aspect kept) on the loader's queue, caches it
    // and runs the completion on the main thread with the picture, or null when the file is not
    // a readable picture.
    Ticket load(const std::string& path, Key key, kit::Size pixels, std::function<void(std::shared_ptr<kit::Image>)> completion);

    // Loads asked for whose completion (or cancellation) has not yet been reached.
    size_t loadsUnderWay() const { return m_loadsUnderWay->load(); }

    size_t cachedBytes() const { return m_cachedBytes; }
    size_t capacityBytes() const { return m_capacityBytes; }
    size_t cachedCount() const { return m_entries.size(); }

    // The picture of `bytes` drawn to cover `pixels` with its aspect kept, never larger than the
    // picture itself; null when the bytes are not a picture.
    static std::shared_ptr<kit::Image> decodeCovering(std::vector<uint8_t> bytes, kit::Size pixels);

private:
    struct Entry {
        Key key;
        kit::Size pixels;
        std::shared_ptr<kit::Image> picture;
        size_t bytes { 0 };
    };
    void insert(Entry entry);

    size_t m_capacityBytes { 0 };
    size_t m_cachedBytes { 0 };
    // Most recently used first.
    std::list<Entry> m_entries;
    std::shared_ptr<kit::DispatchQueue> m_queue;
    // Set when the loader goes, so the queue skips what is still waiting.
    std::shared_ptr<std::atomic<bool>> m_stopped { std::make_shared<std::atomic<bool>>(false) };
    std::shared_ptr<std::atomic<size_t>> m_loadsUnderWay { std::make_shared<std::atomic<size_t>>(0) };
};

}

#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vexo::backend {

// The public ids of indexed uploads and their creation times, in memory: what a fetch needs
// to know, without a database read. Kept in step with the index by UploadIndex, which makes
// every change to it. Sharded, with shared locks, so lookups from many threads do not queue.
class LiveUploads {
public:
    // Ids that are not 32 lower-case hex digits are never present.
    void insert(std::string_view publicId, double createdAt);
    void erase(std::string_view publicId);
    std::optional<double> createdAt(std::string_view publicId) const;
    size_t size() const;

private:
    using Key = std::array<uint64_t, 2>;
    struct KeyHash {
        size_t operator()(const Key& key) const { return static_cast<size_t>(key[0] ^ (key[1] * 0x9E3779B97F4A7C15ull)); }
    };
    struct Shard {
        mutable std::shared_mutex mutex;
        std::unordered_map<Key, double, KeyHash> createdAt;
    };
    static constexpr size_t shardCount = 64;

    static std::optional<Key> keyOf(std::string_view publicId);
    Shard& shardOf(const Key& key) { return m_shards[key[1] % shardCount]; }
    const Shard& shardOf(const Key& key) const { return m_shards[key[1] % shardCount]; }

    std::array<Shard, shardCount> m_shards {};
};

}

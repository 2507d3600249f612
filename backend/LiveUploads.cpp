/*
 * Keeps a sharded map from a public id's packed 128-bit key to its creation time. Every call packs
 * the id first, so an id that fails validation makes a change a no-op and a lookup a miss.
 */
#include "backend/LiveUploads.h"

#include "backend/RandomName.h"

#include <mutex>

namespace vexo::backend {

std::optional<LiveUploads::Key> LiveUploads::keyOf(std::string_view publicId)
{
    if (!RandomName::isValid(publicId))
        return std::nullopt;
    Key key {};
    for (size_t index = 0; index < publicId.size(); ++index) {
        const char c = publicId[index];
        // Packs hex digits most significant first, 16 per word: digits 0-15 fill key[0] and 16-31
        // fill key[1]. An id ending in "3f" puts 0x3f in key[1]'s low byte, so shardOf picks shard
        // 63.
        const uint64_t nibble = static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
        key[index / 16] = (key[index / 16] << 4) | nibble;
    }
    return key;
}

void LiveUploads::insert(std::string_view publicId, double createdAt)
{
    const auto key = keyOf(publicId);
    if (!key)
        return;
    Shard& shard = shardOf(*key);
    std::unique_lock lock(shard.mutex);
    shard.createdAt[*key] = createdAt;
}

void LiveUploads::erase(std::string_view publicId)
{
    const auto key = keyOf(publicId);
    if (!key)
        return;
    Shard& shard = shardOf(*key);
    std::unique_lock lock(shard.mutex);
    shard.createdAt.erase(*key);
}

std::optional<double> LiveUploads::createdAt(std::string_view publicId) const
{
    const auto key = keyOf(publicId);
    if (!key)
        return std::nullopt;
    const Shard& shard = shardOf(*key);
    std::shared_lock lock(shard.mutex);
    const auto found = shard.createdAt.find(*key);
    if (found == shard.createdAt.end())
        return std::nullopt;
    return found->second;
}

size_t LiveUploads::size() const
{
    // Locks one shard at a time, so under concurrent changes the total need not match any single
    // moment.
    size_t total = 0;
    for (const auto& shard : m_shards) {
        std::shared_lock lock(shard.mutex);
        total += shard.createdAt.size();
    }
    return total;
}

}

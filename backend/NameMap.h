#pragma once

#include "backend/RandomName.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vexo::backend {

// The 128 bits of a name of ours (32 lower-case hex digits), as two integers.
struct NameKey {
    std::array<uint64_t, 2> bits {};

    // Nothing for text that is not such a name.
    static std::optional<NameKey> fromName(std::string_view name)
    {
        if (!RandomName::isValid(name))
            return std::nullopt;
        NameKey key;
        for (size_t index = 0; index < name.size(); ++index) {
            const char c = name[index];
            key.bits[index / 16] = (key.bits[index / 16] << 4) | static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
        }
        return key;
    }
    std::string name() const
    {
        static constexpr char digits[] = "0123456789abcdef";
        std::string text(RandomName::length, '0');
        for (size_t index = 0; index < text.size(); ++index)
            text[index] = digits[(bits[index / 16] >> (60 - 4 * (index % 16))) & 0xF];
        return text;
    }
    bool operator==(const NameKey&) const = default;
};

// A map from our names to values, in memory, for lookups from many threads at once: split
// into shards with shared locks, so readers never queue behind each other.
template<typename Value>
class NameMap {
public:
    void insert(const NameKey& key, Value value)
    {
        Shard& shard = shardOf(key);
        std::unique_lock lock(shard.mutex);
        shard.values.insert_or_assign(key, std::move(value));
    }
    void erase(const NameKey& key)
    {
        Shard& shard = shardOf(key);
        std::unique_lock lock(shard.mutex);
        shard.values.erase(key);
    }
    std::optional<Value> find(const NameKey& key) const
    {
        const Shard& shard = shardOf(key);
        std::shared_lock lock(shard.mutex);
        const auto found = shard.values.find(key);
        if (found == shard.values.end())
            return std::nullopt;
        return found->second;
    }

private:
    struct Hash {
        size_t operator()(const NameKey& key) const { return static_cast<size_t>(key.bits[0] ^ (key.bits[1] * 0x9E3779B97F4A7C15ull)); }
    };
    struct Shard {
        mutable std::shared_mutex mutex;
        std::unordered_map<NameKey, Value, Hash> values;
    };
    static constexpr size_t shardCount = 64;

    Shard& shardOf(const NameKey& key) { return m_shards[key.bits[1] % shardCount]; }
    const Shard& shardOf(const NameKey& key) const { return m_shards[key.bits[1] % shardCount]; }

    std::array<Shard, shardCount> m_shards {};
};

}

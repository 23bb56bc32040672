/*
 * Finds the relationships of some types that hold one of several strings under a key, by seeking
 * each value in each type's edge index and setting one bit per id found. Names are resolved to ids
 * and ids to indexes before the thread's cache is tried, because the indexes and their versions
 * are part of the match.
 */
#include "cypher/operators/edge_index_bitset.h"

#include <algorithm>
#include <array>

#include "core/graph/interner.h"
#include "core/graph/property_index.h"

namespace pelmanor {

namespace {

// One answer with the question that led to it; stamps[i] is the version of indexes[i] when the
// answer was stored.
struct CacheEntry {
    std::vector<std::string> types;
    std::string key;
    std::vector<std::string> values;  // sorted, distinct
    std::vector<const EdgeIndex*> indexes;
    std::vector<std::uint64_t> stamps;
    EdgeIdBitset bitset;
};

// A few recent answers per thread; a miss replaces the oldest.
struct BitsetCache {
    std::array<std::optional<CacheEntry>, 4> entries;
    std::size_t next = 0;
};

thread_local BitsetCache t_cache;

bool entry_matches(const CacheEntry& e, std::span<const std::string> types, const std::string& key,
                   const std::vector<std::string>& values, const std::vector<const EdgeIndex*>& indexes) {
    // Equal pointer lists come first: the versions below are then read through the caller's
    // freshly found indexes, never through pointers kept from an earlier call.
    if (e.key != key || e.values != values || e.indexes != indexes) return false;
    if (!std::equal(e.types.begin(), e.types.end(), types.begin(), types.end())) return false;
    for (std::size_t i = 0; i < indexes.size(); ++i)
        if (indexes[i]->entries.version() != e.stamps[i]) return false;
    return true;
}

}  // namespace

std::optional<EdgeIdBitset> edge_index_value_bitset(std::span<const std::string> types, const std::string& key,
                                                    std::span<const std::string> values,
                                                    const GraphView& graph) {
    // Tested before the lookups, so these cases give an empty set even when no index exists.
    if (types.empty() || values.empty() || graph.edge_count() == 0)
        return EdgeIdBitset(std::make_shared<const std::vector<std::uint64_t>>());
    const Interner& interner = graph.interner();
    const auto key_id = interner.lookup(key);
    if (!key_id) return std::nullopt;
    const EdgeIndexRegistry& registry = graph.edge_indexes();
    if (registry.empty()) return std::nullopt;

    std::vector<const EdgeIndex*> indexes;
    indexes.reserve(types.size());
    for (const std::string& type : types) {
        const auto type_id = interner.lookup(type);
        if (!type_id) return std::nullopt;
        const EdgeIndex* index = registry.find(*type_id, *key_id);
        // One type without an index makes the whole answer absent, since a partial set would leave
        // out that type's relationships.
        if (index == nullptr) return std::nullopt;
        indexes.push_back(index);
    }
    // Sorted and without repeats, so that b, a, b and a, b share a cache entry. The types are
    // compared in the order given.
    std::vector<std::string> distinct(values.begin(), values.end());
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());

    for (const auto& slot : t_cache.entries)
        if (slot && entry_matches(*slot, types, key, distinct, indexes)) return slot->bitset;

    std::vector<EdgeId> ids;
    for (const EdgeIndex* index : indexes) {
        for (const std::string& value : distinct) index->entries.seek(IndexKey{value}, ids);
    }
    std::uint64_t highest = 0;
    for (EdgeId id : ids) highest = std::max(highest, id);
    // Ids 3 and 130 need 130 / 64 + 1 = 3 words; 130 sets bit 2 of word 2. An id found twice just
    // sets its bit again.
    auto words = std::make_shared<std::vector<std::uint64_t>>(ids.empty() ? 0 : highest / 64 + 1, 0);
    for (EdgeId id : ids) (*words)[id / 64] |= std::uint64_t{1} << (id % 64);
    EdgeIdBitset bitset(std::move(words));

    std::vector<std::uint64_t> stamps;
    stamps.reserve(indexes.size());
    for (const EdgeIndex* index : indexes) stamps.push_back(index->entries.version());
    t_cache.entries[t_cache.next] =
        CacheEntry{std::vector<std::string>(types.begin(), types.end()), key, std::move(distinct),
                   std::move(indexes), std::move(stamps), bitset};
    // Moves on only after a miss, so a hit does not protect its entry from being replaced.
    t_cache.next = (t_cache.next + 1) % t_cache.entries.size();
    return bitset;
}

}  // namespace pelmanor

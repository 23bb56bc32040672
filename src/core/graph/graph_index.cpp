// The Graph's property and edge index operations: create (with the build over existing data), composite
// create, drop, seeks and range scans.
#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include <algorithm>

#include "core/graph/graph.h"

namespace pelmanor {

namespace {

// The component ids of a composite index once all its names are interned (they stay interned).
template <typename Index>
void resolve_components(const Interner& interner, Index& index) {
    std::vector<InternId> ids;
    for (const std::string& name : index.components) {
        const auto id = interner.lookup(name);
        if (!id) return;
        ids.push_back(*id);
    }
    index.component_ids = std::move(ids);
}

// The key of one record for a single-key index: the indexable value of the key. An integer (the most
// common key) is read in place, without building a value first.
std::optional<IndexKey> single_key(const CompactProps& block, InternId key) {
    std::int64_t n = 0;
    switch (block.find_int(key, n)) {
        case CompactProps::IntLookup::Absent: return std::nullopt;
        case CompactProps::IntLookup::Int: return IndexKey{n};
        case CompactProps::IntLookup::Other: break;
    }
    const OptValue v = block.get(key);
    return v ? IndexKey::from_value(*v) : std::nullopt;
}

// The key of one record for an index: the composite key, or the indexable value of the key.
template <typename Index>
std::optional<IndexKey> record_key(const Index& index, const CompactProps& block) {
    if (index.composite()) {
        if (index.component_ids.size() != index.components.size()) return std::nullopt;
        return build_composite_key(block, index.component_ids);
    }
    return single_key(block, index.key);
}

// The index of (target, key) found by names; null when a name was never interned or no index exists.
template <typename Registry>
auto find_by_names(const Interner& interner, const Registry& registry, std::string_view target,
                   std::string_view key) -> decltype(registry.find(0, 0)) {
    const auto t = interner.lookup(target);
    const auto k = interner.lookup(key);
    if (!t || !k) return nullptr;
    return registry.find(*t, *k);
}

// The ids under the value's key; a value that is not indexable matches nothing.
std::vector<std::uint64_t> seek_value(const IndexEntries& entries, const PropertyValue& value) {
    std::vector<std::uint64_t> out;
    if (auto key = IndexKey::from_value(value)) entries.seek(*key, out);
    return out;
}

// The (key, id) pairs of the records with the given ids, in the order of the ids: the records are read on
// the pool, a stretch of ids per task, each stretch writing its pairs at its own place in the one array
// returned; the stretches are then moved down over the places of the records that gave no key, in order.
// `key_of(id)` gives the key of one record, or nothing for a record that is absent or has no indexable
// value.
template <typename KeyOf>
std::vector<std::pair<IndexKey, std::uint64_t>> gather_index_pairs(const std::vector<std::uint64_t>& ids,
                                                                   const KeyOf& key_of) {
    constexpr std::size_t kStretch = 4096;
    std::vector<std::pair<IndexKey, std::uint64_t>> pairs;
    if (ids.size() <= kStretch) {
        pairs.reserve(ids.size());
        for (std::uint64_t id : ids) {
            if (auto key = key_of(id)) pairs.emplace_back(std::move(*key), id);
        }
        return pairs;
    }
    const std::size_t stretches = (ids.size() + kStretch - 1) / kStretch;
    pairs.resize(ids.size());
    std::vector<std::size_t> kept(stretches, 0);
    tbb::parallel_for(std::size_t{0}, stretches, [&](std::size_t s) {
        const std::size_t begin = s * kStretch;
        const std::size_t end = std::min(ids.size(), begin + kStretch);
        std::size_t out = begin;
        for (std::size_t i = begin; i < end; ++i) {
            if (auto key = key_of(ids[i])) {
                pairs[out].first = std::move(*key);
                pairs[out].second = ids[i];
                ++out;
            }
        }
        kept[s] = out - begin;
    });
    std::size_t to = 0;
    for (std::size_t s = 0; s < stretches; ++s) {
        const auto from = pairs.begin() + static_cast<std::ptrdiff_t>(s * kStretch);
        if (to != s * kStretch) std::move(from, from + static_cast<std::ptrdiff_t>(kept[s]), pairs.begin() + static_cast<std::ptrdiff_t>(to));
        to += kept[s];
    }
    pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(to), pairs.end());
    return pairs;
}

}  // namespace

std::vector<std::pair<IndexKey, std::uint64_t>> property_index_pairs(const DenseIdSet& members, const NodeMap& nodes,
                                                                     InternId key) {
    return gather_index_pairs(ids_in_order(members), [&](std::uint64_t id) -> std::optional<IndexKey> {
        const NodeRecord* rec = nodes.get(id);
        if (rec == nullptr) return std::nullopt;
        return single_key(rec->properties, key);
    });
}

IndexEntries build_property_entries(const DenseIdSet& members, const NodeMap& nodes, InternId key) {
    IndexEntries entries;
    entries.add_all(property_index_pairs(members, nodes, key));
    return entries;
}

// The builds visit the members of the label or type in ascending id order, the order a scan of the label
// or type meets them in; the entries are then added in one sorted batch.
void Graph::build_property_index(PropertyIndex& index) {
    resolve_components(interner_, index);
    auto members = label_index_.find(index.label);
    if (members == label_index_.end()) return;
    const std::vector<std::uint64_t> ids = ids_in_order(members->second);
    auto pairs = gather_index_pairs(ids, [&](std::uint64_t id) -> std::optional<IndexKey> {
        const NodeRecord* rec = nodes_.get(id);
        if (rec == nullptr) return std::nullopt;
        return record_key(index, rec->properties);
    });
    index.entries.add_all(std::move(pairs));
}

void Graph::build_edge_index(EdgeIndex& index) {
    resolve_components(interner_, index);
    auto members = edge_type_index_.find(index.edge_type);
    if (members == edge_type_index_.end()) return;
    const std::vector<std::uint64_t> ids = ids_in_order(members->second);
    index.entries.add_all(gather_index_pairs(ids, [&](std::uint64_t id) -> std::optional<IndexKey> {
        const EdgeRecord* rec = full_edges_.get(id);
        if (rec == nullptr) return std::nullopt;  // compact edges hold no properties
        return record_key(index, rec->properties);
    }));
}

namespace {

CoreError empty_key_name() {
    return CoreError::index_error("an index key name cannot be empty");
}

}  // namespace

// ---- property indexes --------------------------------------------------------------------------------

CoreResult<void> Graph::create_index(std::string_view name, std::string_view label, std::string_view key) {
    edge_worker_.drain();
    return create_property_index(name, label, key, std::nullopt);
}

CoreResult<void> Graph::create_index_with_entries(std::string_view name, std::string_view label,
                                                 std::string_view key, IndexEntries entries) {
    return create_property_index(name, label, key, std::move(entries));
}

CoreResult<void> Graph::create_property_index(std::string_view name, std::string_view label,
                                              std::string_view key, std::optional<IndexEntries> built) {
    if (key.empty()) return core_fail(empty_key_name());
    const std::string_view names[] = {label, key};
    if (auto room = interner_.check_room(names); !room) return room;
    const InternId l = interner_.intern(label);
    const InternId k = interner_.intern(key);
    schema_changed_ = true;
    auto index = property_indexes_.register_index(name, l, k, key);
    if (!index) return core_fail(std::move(index.error()));
    if (built && !(*index)->composite()) {
        (*index)->entries = std::move(*built);  // built for a single key, from these nodes
    } else {
        build_property_index(**index);
    }
    return {};
}

CoreResult<void> Graph::create_composite_index(std::string_view name, std::string_view target,
                                               std::span<const std::string> keys, bool on_edges) {
    if (keys.size() < 2) {
        return core_fail(CoreError::index_error("composite indexes need at least two properties"));
    }
    for (const std::string& k : keys) {
        if (k.empty()) return core_fail(empty_key_name());
    }
    const auto joined = join_key_names(keys);
    if (!joined) {
        return core_fail(CoreError::index_error("property names may not contain the reserved separator"));
    }
    std::vector<std::string_view> names(keys.begin(), keys.end());
    names.push_back(target);
    names.push_back(*joined);
    if (auto room = interner_.check_room(names); !room) return room;
    for (const std::string& k : keys) interner_.intern(k);
    schema_changed_ = true;
    const InternId t = interner_.intern(target);
    const InternId k = interner_.intern(*joined);
    if (on_edges) {
        auto index = edge_indexes_.register_index(name, t, k, *joined);
        if (!index) return core_fail(std::move(index.error()));
        build_edge_index(**index);
        return {};
    }
    auto index = property_indexes_.register_index(name, t, k, *joined);
    if (!index) return core_fail(std::move(index.error()));
    build_property_index(**index);
    return {};
}

CoreResult<void> Graph::drop_index(std::string_view name) {
    // The index a single-key unique constraint stands on goes only with the constraint: dropped alone,
    // the next load would build it again for the constraint.
    const PropertyIndex* index = property_indexes_.find_by_name(name);
    if (index != nullptr && !index->composite()) {
        for (const Constraint& c : constraints_.constraints()) {
            if (!c.on_edges && c.kind == ConstraintKind::unique() && c.further_keys.empty() &&
                c.target == index->label && c.key == index->key) {
                return core_fail(CoreError::index_error(fmt::format(
                    "index '{}' backs constraint '{}' and is dropped only with it", name, c.name)));
            }
        }
    }
    if (!property_indexes_.remove(name)) {
        return core_fail(CoreError::index_error(fmt::format("index '{}' not found", name)));
    }
    // Dropped definitions reach the data file only with a checkpoint that has a catalog change to write.
    schema_changed_ = true;
    return {};
}

std::optional<std::vector<NodeId>> Graph::index_seek(std::string_view label, std::string_view key,
                                                     const PropertyValue& value) const {
    if (property_indexes_.empty()) return std::nullopt;
    const PropertyIndex* index = find_by_names(interner_, property_indexes_, label, key);
    if (index == nullptr) return std::nullopt;
    return seek_value(index->entries, value);
}

std::optional<std::vector<NodeId>> Graph::index_range_scan(std::string_view label, std::string_view key,
                                                           const IndexBound& lower,
                                                           const IndexBound& upper) const {
    if (property_indexes_.empty()) return std::nullopt;
    const PropertyIndex* index = find_by_names(interner_, property_indexes_, label, key);
    if (index == nullptr) return std::nullopt;
    std::vector<NodeId> out;
    index->entries.range(lower, upper, out);
    return out;
}

// ---- edge indexes ------------------------------------------------------------------------------------

CoreResult<void> Graph::create_edge_index(std::string_view name, std::string_view edge_type,
                                          std::optional<std::string_view> key) {
    // An empty key would be stored as an index without key and come back as one.
    if (key && key->empty()) return core_fail(empty_key_name());
    edge_worker_.drain();
    const std::string_view names[] = {edge_type, key.value_or(edge_type)};
    if (auto room = interner_.check_room(names); !room) return room;
    const InternId t = interner_.intern(edge_type);
    std::optional<InternId> k;
    if (key) k = interner_.intern(*key);
    schema_changed_ = true;
    auto index = edge_indexes_.register_index(name, t, k, key.value_or(std::string_view()));
    if (!index) return core_fail(std::move(index.error()));
    if (*index != nullptr) build_edge_index(**index);
    return {};
}

CoreResult<void> Graph::drop_edge_index(std::string_view name) {
    edge_worker_.drain();
    if (!edge_indexes_.remove(name)) {
        return core_fail(CoreError::index_error(fmt::format("edge index '{}' not found", name)));
    }
    schema_changed_ = true;
    return {};
}

std::optional<std::vector<EdgeId>> Graph::edge_index_seek(std::string_view edge_type, std::string_view key,
                                                          const PropertyValue& value) const {
    if (!edge_indexes_.has_keyed()) return std::nullopt;
    const EdgeIndex* index = find_by_names(interner_, edge_indexes_, edge_type, key);
    if (index == nullptr) return std::nullopt;
    return seek_value(index->entries, value);
}

}  // namespace pelmanor

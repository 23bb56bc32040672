/*
 * Keeps the registries of node and edge property indexes and converts between component names and
 * joined composite key names. Each registry owns its keyed indexes in a map by id pair, and a
 * second map leads from an index name to that pair, so removal by name takes two lookups.
 * Registration tests for conflicts before it changes anything, then updates the maps, the
 * per-label or per-type counts and the composite list together; removal undoes the same set. Edge
 * registrations without a key live apart from these, as a name held per edge type.
 */
#include "core/graph/property_index.h"

#include <fmt/format.h>

#include <algorithm>

namespace pelmanor {

// Scans from separator to separator. For a three-byte name with the separator at position 1, the
// first part is [0, 1), start becomes 2, and the next find returns npos, so the rest is the second
// part. Adjacent or trailing separators yield empty parts.
std::vector<std::string> split_composite_key_name(std::string_view key_name) {
    std::vector<std::string> parts;
    if (key_name.find(kCompositeKeySeparator) == std::string_view::npos) return parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = key_name.find(kCompositeKeySeparator, start);
        parts.emplace_back(key_name.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

std::optional<std::string> join_key_names(std::span<const std::string> names) {
    std::string joined;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // A separator inside a component would make the joined name split into more parts than
        // went in. An empty span gives an empty string, not nullopt.
        if (names[i].find(kCompositeKeySeparator) != std::string::npos) return std::nullopt;
        if (i != 0) joined.push_back(kCompositeKeySeparator);
        joined += names[i];
    }
    return joined;
}

namespace {

void count_up(absl::flat_hash_map<InternId, std::uint32_t, IdHash>& counts, InternId id) {
    ++counts[id];
}

// An entry must go when its count reaches zero, because covers_label and covers_type test only
// whether the id is present.
void count_down(absl::flat_hash_map<InternId, std::uint32_t, IdHash>& counts, InternId id) {
    auto it = counts.find(id);
    if (it != counts.end() && --it->second == 0) counts.erase(it);
}

// Compares addresses and keeps the order of the remaining pointers, so the composite list stays in
// creation order.
template <typename T>
void erase_pointer(std::vector<T*>& v, const T* p) {
    v.erase(std::remove(v.begin(), v.end(), p), v.end());
}

}  // namespace

// ---- property indexes ----------------------------------------------------------------------------------

const PropertyIndex* PropertyIndexRegistry::find(InternId label, InternId key) const {
    auto it = indexes_.find(IdPair{label, key});
    return it == indexes_.end() ? nullptr : it->second.get();
}

PropertyIndex* PropertyIndexRegistry::find(InternId label, InternId key) {
    auto it = indexes_.find(IdPair{label, key});
    return it == indexes_.end() ? nullptr : it->second.get();
}

const PropertyIndex* PropertyIndexRegistry::find_by_name(std::string_view name) const {
    auto it = names_.find(absl_view(name));
    return it == names_.end() ? nullptr : find(it->second.first, it->second.second);
}

CoreResult<PropertyIndex*> PropertyIndexRegistry::register_index(std::string_view name, InternId label,
                                                                 InternId key, std::string_view key_name) {
    if (names_.contains(absl_view(name))) {
        return core_fail(CoreError::index_error(fmt::format("index '{}' already exists", name)));
    }
    if (indexes_.contains(IdPair{label, key})) {
        return core_fail(
            CoreError::index_error("an index already exists for that label/property combination"));
    }
    auto index = std::make_unique<PropertyIndex>();
    index->name = std::string(name);
    index->label = label;
    index->key = key;
    index->components = split_composite_key_name(key_name);
    // Taken before the move below. The index lives on the heap, so this pointer and its copy in
    // composites_ survive a rehash of the map and last until remove erases the index.
    PropertyIndex* raw = index.get();
    names_.emplace(std::string(name), IdPair{label, key});
    indexes_.emplace(IdPair{label, key}, std::move(index));
    count_up(label_counts_, label);
    if (raw->composite()) composites_.push_back(raw);
    return raw;
}

bool PropertyIndexRegistry::remove(std::string_view name) {
    auto n = names_.find(absl_view(name));
    if (n == names_.end()) return false;
    // Copied because erasing the name entry destroys the pair it holds.
    const IdPair pair = n->second;
    names_.erase(n);
    auto it = indexes_.find(pair);
    if (it != indexes_.end()) {
        // The pointer must leave composites_ before the erase, which frees the index and
        // invalidates the iterator.
        erase_pointer(composites_, it->second.get());
        indexes_.erase(it);
        count_down(label_counts_, pair.first);
    }
    return true;
}

// ---- edge indexes --------------------------------------------------------------------------------------

const EdgeIndex* EdgeIndexRegistry::find(InternId edge_type, InternId key) const {
    auto it = indexes_.find(IdPair{edge_type, key});
    return it == indexes_.end() ? nullptr : it->second.get();
}

EdgeIndex* EdgeIndexRegistry::find(InternId edge_type, InternId key) {
    auto it = indexes_.find(IdPair{edge_type, key});
    return it == indexes_.end() ? nullptr : it->second.get();
}

CoreResult<EdgeIndex*> EdgeIndexRegistry::register_index(std::string_view name, InternId edge_type,
                                                         std::optional<InternId> key,
                                                         std::string_view key_name) {
    if (names_.contains(absl_view(name))) {
        return core_fail(CoreError::index_error(fmt::format("edge index '{}' already exists", name)));
    }
    // A type-only registration creates no EdgeIndex and succeeds with a null pointer, so callers
    // must tell null from failure. It adds nothing to type_counts_, so covers_type does not report
    // it.
    if (!key) {
        if (type_only_.contains(edge_type)) {
            return core_fail(CoreError::index_error("an edge type-only index already exists for that type"));
        }
        type_only_.emplace(edge_type, std::string(name));
        names_.emplace(std::string(name), EdgeIndexRef{false, edge_type, 0});
        return nullptr;
    }
    if (indexes_.contains(IdPair{edge_type, *key})) {
        return core_fail(
            CoreError::index_error("an edge index already exists for that type/property combination"));
    }
    auto index = std::make_unique<EdgeIndex>();
    index->name = std::string(name);
    index->key = *key;
    index->edge_type = edge_type;
    index->components = split_composite_key_name(key_name);
    EdgeIndex* raw = index.get();
    names_.emplace(std::string(name), EdgeIndexRef{true, edge_type, *key});
    indexes_.emplace(IdPair{edge_type, *key}, std::move(index));
    count_up(type_counts_, edge_type);
    if (raw->composite()) composites_.push_back(raw);
    return raw;
}

bool EdgeIndexRegistry::remove(std::string_view name) {
    auto n = names_.find(absl_view(name));
    if (n == names_.end()) return false;
    const EdgeIndexRef ref = n->second;
    names_.erase(n);
    // The key of a type-only ref is just a filler 0, so this case returns before the pair lookup.
    if (!ref.keyed) {
        type_only_.erase(ref.edge_type);
        return true;
    }
    auto it = indexes_.find(IdPair{ref.edge_type, ref.key});
    if (it != indexes_.end()) {
        erase_pointer(composites_, it->second.get());
        indexes_.erase(it);
        count_down(type_counts_, ref.edge_type);
    }
    return true;
}

}  // namespace pelmanor

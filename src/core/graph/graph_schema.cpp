// The Graph's secondary-index operations over its registries.
//
// The registries exist from the start and are empty. Full-text, point and text indexes are built here
// from the nodes of their labels (vector indexes in their own unit) and kept by the upkeep of
// graph_secondary.cpp.
#include <fmt/format.h>

#include <cmath>

#include "core/graph/graph.h"

namespace pelmanor {

namespace {

// Returns a borrowed pointer, or null for an unknown name. The registry owns the index, so the
// pointer is good only until that index is dropped. The has_ functions use it directly as their
// yes or no.
template <typename T>
const T* registry_get(const NamedIndexRegistry<T>& reg, std::string_view name) {
    auto it = reg.find(absl_view(name));
    return it == reg.end() ? nullptr : it->second.get();
}

// An id past the interner's end gives an empty name instead of an out-of-range read.
std::string name_or_empty(const Interner& interner, InternId id) {
    return id < interner.len() ? interner.name(id) : std::string();
}

// One descriptor per index of a one-label, one-key kind, in registry order.
template <typename T>
std::vector<IndexDescriptor> single_key_descriptors(const NamedIndexRegistry<T>& reg, const Interner& interner) {
    std::vector<IndexDescriptor> out;
    for (const auto& [name, index] : reg) {
        out.push_back({index->name, name_or_empty(interner, index->label), name_or_empty(interner, index->key)});
    }
    return out;
}

}  // namespace

// Room for both names is checked before either is interned, so a refusal leaves the interner and
// the schema flag as they were. The callers test for a duplicate index name only afterwards, so a
// create refused for that reason has already interned its names and set the flag.
CoreResult<std::pair<InternId, InternId>> Graph::intern_index_names(std::string_view label, std::string_view key) {
    const std::string_view names[] = {label, key};
    if (auto room = interner_.check_room(names); !room) return core_fail(std::move(room.error()));
    const InternId l = interner_.intern(label);
    const InternId k = interner_.intern(key);
    schema_changed_ = true;
    return std::pair{l, k};
}

// ---- full-text indexes -------------------------------------------------------------------------------

CoreResult<void> Graph::create_fulltext_index(std::string_view name, std::span<const std::string> labels,
                                              std::span<const std::string> properties,
                                              FulltextAnalyzer analyzer) {
    std::vector<InternId> label_ids;
    std::vector<InternId> key_ids;
    for (const std::string& l : labels) label_ids.push_back(interner_.intern(l));
    for (const std::string& k : properties) key_ids.push_back(interner_.intern(k));
    schema_changed_ = true;
    // Tested before the build, so that a taken name costs no scan over the nodes and leaves the
    // existing index alone.
    if (fulltext_indexes_.contains(absl_view(name))) {
        return core_fail(CoreError::index_error(fmt::format("fulltext index '{}' already exists", name)));
    }
    // Filled on the side and handed to the registry only when complete.
    auto index = std::make_unique<FulltextIndex>();
    index->name = std::string(name);
    index->labels = std::move(label_ids);
    index->keys = std::move(key_ids);
    index->analyzer = analyzer;
    // A node carrying two of the labels is met twice; adding replaces, so it ends up indexed once.
    for (InternId label : index->labels) {
        auto members = label_index_.find(label);
        // A label without an entry in the label index has no nodes to add. The index is still
        // created, and may start out empty.
        if (members == label_index_.end()) continue;
        for (NodeId id : members->second) {
            auto rec = nodes_.find(id);
            if (rec == nodes_.end()) continue;
            const std::vector<std::string> texts = fulltext_node_texts(rec->second.properties, index->keys);
            // A node that yields no text for the indexed keys stays out of the index.
            if (!texts.empty()) index->add_entity(id, texts);
        }
    }
    fulltext_indexes_.emplace(std::string(name), std::move(index));
    return {};
}

CoreResult<void> Graph::drop_fulltext_index(std::string_view name) {
    auto it = fulltext_indexes_.find(absl_view(name));
    if (it == fulltext_indexes_.end()) {
        return core_fail(CoreError::index_error(fmt::format("no such fulltext index: {}", name)));
    }
    fulltext_indexes_.erase(it);
    return {};
}

bool Graph::has_fulltext_index(std::string_view name) const {
    return registry_get(fulltext_indexes_, name);
}

// nullopt means there is no index of that name. A search that finds nothing still returns a value,
// so callers can tell the two apart.
std::optional<ScoredIds> Graph::fulltext_search(std::string_view name, std::string_view query,
                                                std::uint64_t limit) const {
    const FulltextIndex* index = registry_get(fulltext_indexes_, name);
    if (index == nullptr) return std::nullopt;
    return index->search(query, limit);
}

std::vector<FulltextIndexDescriptor> Graph::fulltext_indexes() const {
    std::vector<FulltextIndexDescriptor> out;
    for (const auto& [name, index] : fulltext_indexes_) {
        // Names are resolved from the ids the index keeps, in the order given at creation.
        FulltextIndexDescriptor d{index->name, {}, {}, std::string(fulltext_analyzer_canonical_name(index->analyzer))};
        for (InternId l : index->labels) d.labels.push_back(name_or_empty(interner_, l));
        for (InternId k : index->keys) d.properties.push_back(name_or_empty(interner_, k));
        out.push_back(std::move(d));
    }
    return out;
}

// ---- point indexes -----------------------------------------------------------------------------------

CoreResult<void> Graph::create_point_index(std::string_view name, std::string_view label, std::string_view key) {
    // Both ids are needed before the build: the label picks the nodes to scan, the key the
    // property to read.
    auto ids = intern_index_names(label, key);
    if (!ids) return core_fail(std::move(ids.error()));
    if (point_indexes_.contains(absl_view(name))) {
        return core_fail(CoreError::index_error(fmt::format("point index '{}' already exists", name)));
    }
    auto index = std::make_unique<PointIndex>();
    index->name = std::string(name);
    index->label = ids->first;
    index->key = ids->second;
    // Sorts the label's nodes into three cases: a usable point goes to `entities`, a value that is
    // no usable point to `foreign`, and a node without the property to neither.
    if (auto members = label_index_.find(index->label); members != label_index_.end()) {
        for (NodeId id : members->second) {
            const auto p = point_from_value(id, index->key);
            // NaN compares false with everything and so has no place in an ordering; a point with
            // even one NaN coordinate is kept out of `entities`.
            if (p && !std::isnan(p->x) && !std::isnan(p->y) && !std::isnan(p->z)) {
                // Reached with a NaN point or with no point at all. `p ||` takes the first case
                // without reading the property; for the second, a string under the key makes the
                // node foreign, while a missing property leaves it out.
                index->entities.emplace(id, *p);
            } else if (auto rec = nodes_.find(id); p || (rec != nodes_.end() && rec->second.properties.get(index->key))) {
                index->foreign.insert(id);
            }
        }
    }
    // Built once over the gathered entities, not per node, so it has to follow the loop and
    // precede any query.
    index->rebuild_trees();
    point_indexes_.emplace(std::string(name), std::move(index));
    return {};
}

// Destroys the index, so pointers obtained from point_index_for must not outlive this call. An
// unknown name is an error and leaves the schema flag alone.
CoreResult<void> Graph::drop_point_index(std::string_view name) {
    auto it = point_indexes_.find(absl_view(name));
    if (it == point_indexes_.end()) {
        return core_fail(CoreError::index_error(fmt::format("no such point index: {}", name)));
    }
    point_indexes_.erase(it);
    schema_changed_ = true;
    return {};
}

bool Graph::has_point_index(std::string_view name) const {
    return registry_get(point_indexes_, name);
}

// Uses lookup, not intern, so a query adds no names. A name that was never interned cannot belong
// to an index, since creation interns both, hence the early null. The result is borrowed from the
// registry.
const PointIndex* Graph::point_index_for(std::string_view label, std::string_view key) const {
    const auto l = interner_.lookup(label);
    const auto k = interner_.lookup(key);
    if (!l || !k) return nullptr;
    return point_index_for_label_key(point_indexes_, *l, *k);
}

// False covers two cases: no index on this label and key, or an index that is not uniform for the
// srid.
bool Graph::point_index_uniform(std::string_view label, std::string_view key, std::uint64_t srid) const {
    const PointIndex* index = point_index_for(label, key);
    return index != nullptr && index->uniform(srid);
}

bool Graph::has_point_index_for(std::string_view label, std::string_view key) const {
    return point_index_for(label, key) != nullptr;
}

std::optional<std::vector<std::uint64_t>> Graph::point_index_within_bbox(std::string_view label,
                                                                         std::string_view key,
                                                                         const SpatialPoint& corner,
                                                                         const SpatialPoint& opposite,
                                                                         std::uint64_t srid) const {
    // The three spatial queries share this pattern: nullopt says no index exists for the label and
    // key, so the caller must find the answer another way, while an empty result is the index's
    // own answer.
    const PointIndex* index = point_index_for(label, key);
    if (index == nullptr) return std::nullopt;
    return index->within_bbox(corner, opposite, srid);
}

std::optional<ScoredIds> Graph::point_index_within_distance(std::string_view label, std::string_view key,
                                                            const SpatialPoint& centre, std::uint64_t srid,
                                                            double distance) const {
    const PointIndex* index = point_index_for(label, key);
    if (index == nullptr) return std::nullopt;
    return index->within_distance(centre, srid, distance);
}

std::optional<ScoredIds> Graph::point_index_nearest(std::string_view label, std::string_view key,
                                                    const SpatialPoint& point, std::uint64_t k,
                                                    std::uint64_t srid) const {
    // k is passed on unchanged; any limit on it is up to the index.
    const PointIndex* index = point_index_for(label, key);
    if (index == nullptr) return std::nullopt;
    return index->nearest(point, k, srid);
}

// Lists in the registry's iteration order, without sorting.
std::vector<IndexDescriptor> Graph::point_indexes() const {
    return single_key_descriptors(point_indexes_, interner_);
}

// ---- text indexes ------------------------------------------------------------------------------------

CoreResult<void> Graph::create_text_index(std::string_view name, std::string_view label, std::string_view key) {
    // Interning comes before the duplicate test, as for point indexes, so the names stay interned
    // even if the create is refused.
    auto ids = intern_index_names(label, key);
    if (!ids) return core_fail(std::move(ids.error()));
    if (text_indexes_.contains(absl_view(name))) {
        return core_fail(CoreError::index_error(fmt::format("text index '{}' already exists", name)));
    }
    auto index = std::make_unique<TextIndex>();
    index->name = std::string(name);
    index->label = ids->first;
    index->key = ids->second;
    if (auto members = label_index_.find(index->label); members != label_index_.end()) {
        for (NodeId id : members->second) {
            auto node = nodes_.find(id);
            if (node == nodes_.end()) continue;
            // Only nodes for which get_str yields a text are added. Other values and missing
            // properties are passed over alike, with nothing noted for them here, unlike the point
            // index's foreign set.
            if (const auto text = node->second.properties.get_str(index->key)) index->add_entity(id, *text);
        }
    }
    // The registry takes ownership here, after the scan, so no lookup by name or by label and key
    // meets a half-filled index.
    text_indexes_.emplace(std::string(name), std::move(index));
    return {};
}

// The flag is set only once an index has really gone; a failed drop changes nothing.
CoreResult<void> Graph::drop_text_index(std::string_view name) {
    auto it = text_indexes_.find(absl_view(name));
    if (it == text_indexes_.end()) {
        return core_fail(CoreError::index_error(fmt::format("no such text index: {}", name)));
    }
    text_indexes_.erase(it);
    schema_changed_ = true;
    return {};
}

bool Graph::has_text_index(std::string_view name) const {
    return registry_get(text_indexes_, name);
}

bool Graph::has_text_index_for(std::string_view label, std::string_view key) const {
    const auto l = interner_.lookup(label);
    const auto k = interner_.lookup(key);
    // The order of the tests matters: the ids are dereferenced only after both lookups have
    // succeeded.
    return l && k && find_text_index_by_label_key(text_indexes_, *l, *k) != nullptr;
}

std::optional<std::vector<std::uint64_t>> Graph::text_search(std::string_view label, std::string_view key,
                                                             std::uint8_t mode, std::string_view pattern) const {
    const auto l = interner_.lookup(label);
    const auto k = interner_.lookup(key);
    // An unknown label or key gives the same nullopt as a missing index, not an empty match list.
    if (!l || !k) return std::nullopt;
    const TextIndex* index = find_text_index_by_label_key(text_indexes_, *l, *k);
    if (index == nullptr) return std::nullopt;
    // The mask keeps the low two bits, so the cast receives 0 to 3 whatever the caller passes: 2
    // stays 2, 5 becomes 1.
    return index->search(static_cast<TextMatchMode>(mode & 3), pattern);
}

std::vector<IndexDescriptor> Graph::text_indexes() const {
    return single_key_descriptors(text_indexes_, interner_);
}

}  // namespace pelmanor

// Change hooks around in-place edits, and the index upkeep of nodes and edges.
#include <absl/container/inlined_vector.h>

#include <algorithm>

#include "core/graph/graph.h"

namespace pelmanor {

// ---- index upkeep ------------------------------------------------------------------------------------
//
// Invariant kept together with the mutations: a node is in a property index exactly when it carries the
// index's label and holds a scalar value under the index's key (every component key, for a composite
// index), under that value; an edge is in an edge index exactly when it is a full edge of the index's type
// with a scalar value under the key. Mutations take the old state out before a change and enter the new
// state after it.
//
// Every mutation, hook and undo step reaches the indexes only through the functions below. Each starts
// with the early exits that keep the common case cheap (no index of the kind or of the node's labels, a
// compact edge, a missing record). The secondary index kinds (vector, full-text, point, text) follow in
// the steps of graph_secondary.cpp.

namespace {

// The component key ids of a composite index: the resolved ids, or the names looked up now (into
// `scratch`); none while a component name was never interned.
template <typename Index>
const std::vector<InternId>* component_ids(const Interner& interner, const Index& index,
                                           std::vector<InternId>& scratch) {
    if (index.component_ids.size() == index.components.size()) return &index.component_ids;
    scratch.clear();
    for (const std::string& name : index.components) {
        const auto id = interner.lookup(name);
        if (!id) return nullptr;
        scratch.push_back(*id);
    }
    return &scratch;
}

using ScalarKeys = absl::InlinedVector<std::pair<InternId, IndexKey>, 8>;

ScalarKeys scalar_keys(const CompactProps& block) {
    ScalarKeys out;
    PropsCursor cursor(block);
    while (auto entry = cursor.next_scalar()) {
        if (auto key = IndexKey::from_value(entry->second)) out.emplace_back(entry->first, std::move(*key));
    }
    return out;
}

template <typename Index>
void apply(Index& index, const IndexKey& key, std::uint64_t id, bool add) {
    if (add) {
        index.add(key, id);
    } else {
        index.remove(key, id);
    }
}

}  // namespace

bool Graph::has_secondary_indexes() const {
    return !vector_indexes_.empty() || !fulltext_indexes_.empty() || !point_indexes_.empty() ||
           !text_indexes_.empty();
}

bool Graph::change_hooks_idle() const {
    return !change_capture_enabled() && !has_secondary_indexes() && !has_composite_edge_index();
}

std::vector<std::tuple<InternId, InternId, IndexKey>> Graph::composite_indexes_for_labels(
    std::span<const InternId> labels, const CompactProps& block) const {
    std::vector<std::tuple<InternId, InternId, IndexKey>> out;
    std::vector<InternId> scratch;
    for (const PropertyIndex* index : property_indexes_.composites()) {
        if (std::find(labels.begin(), labels.end(), index->label) == labels.end()) continue;
        const std::vector<InternId>* ids = component_ids(interner_, *index, scratch);
        if (ids == nullptr) continue;
        if (auto key = build_composite_key(block, *ids))
            out.emplace_back(index->label, index->key, std::move(*key));
    }
    return out;
}

std::vector<std::pair<InternId, IndexKey>> Graph::edge_index_keys(InternId edge_type,
                                                                  const CompactProps& block) const {
    std::vector<std::pair<InternId, IndexKey>> out;
    std::vector<InternId> scratch;
    for (const EdgeIndex* index : edge_indexes_.composites()) {
        if (index->edge_type != edge_type) continue;
        const std::vector<InternId>* ids = component_ids(interner_, *index, scratch);
        if (ids == nullptr) continue;
        if (auto key = build_composite_key(block, *ids)) out.emplace_back(index->key, std::move(*key));
    }
    return out;
}

void Graph::property_index_step(NodeId id, std::span<const InternId> labels, const CompactProps& block,
                                bool add) {
    if (property_indexes_.empty()) return;
    if (std::none_of(labels.begin(), labels.end(),
                     [&](InternId l) { return property_indexes_.covers_label(l); })) {
        return;
    }
    if (!block.empty()) {
        const ScalarKeys scalars = scalar_keys(block);
        for (InternId label : labels) {
            if (!property_indexes_.covers_label(label)) continue;
            for (const auto& [key, value] : scalars) {
                if (PropertyIndex* index = property_indexes_.find(label, key)) apply(*index, value, id, add);
            }
        }
    }
    if (!has_composite_index()) return;
    for (auto& [label, key, value] : composite_indexes_for_labels(labels, block)) {
        if (PropertyIndex* index = property_indexes_.find(label, key)) apply(*index, value, id, add);
    }
}

void Graph::edge_index_step(EdgeId id, InternId edge_type, const CompactProps& block, bool add) {
    if (!edge_indexes_.covers_type(edge_type) || block.empty()) return;
    for (const auto& [key, value] : scalar_keys(block)) {
        if (EdgeIndex* index = edge_indexes_.find(edge_type, key)) apply(*index, value, id, add);
    }
    if (!has_composite_edge_index()) return;
    for (auto& [key, value] : edge_index_keys(edge_type, block)) {
        if (EdgeIndex* index = edge_indexes_.find(edge_type, key)) apply(*index, value, id, add);
    }
}

// Property and composite indexes of the node's labels.
void Graph::index_node(NodeId id) {
    if (property_indexes_.empty() && !has_secondary_indexes()) return;
    auto it = nodes_.find(id);
    if (it == nodes_.end()) return;
    property_index_step(id, it->second.labels, it->second.properties, true);
    update_secondary_indexes(id);
}

// The property indexes are found through the node's current labels, which are the ones it was entered
// under: label changes take the node out of a label's indexes before the label goes.
void Graph::unindex_node(NodeId id) {
    if (property_indexes_.empty() && !has_secondary_indexes()) return;
    auto it = nodes_.find(id);
    if (it == nodes_.end()) return;
    property_index_step(id, it->second.labels, it->second.properties, false);
    remove_from_secondary_indexes(id);
}

// Keyed and composite edge indexes of the edge's type; type-only indexes hold no entries.
void Graph::index_edge(EdgeId id, InternId edge_type) {
    if (!edge_indexes_.has_keyed()) return;
    auto it = full_edges_.find(id);
    if (it == full_edges_.end()) return;
    edge_index_step(id, edge_type, it->second.properties, true);
}

void Graph::unindex_edge(EdgeId id, InternId edge_type) {
    if (!edge_indexes_.has_keyed()) return;
    auto it = full_edges_.find(id);
    if (it == full_edges_.end()) return;
    edge_index_step(id, edge_type, it->second.properties, false);
}

// One key of a node under the property indexes of (each label, key): the single-key hook path, taken
// only while no composite index exists.
void Graph::update_node_key_indexes(NodeId id, std::span<const InternId> labels, InternId key,
                                    const PropertyValue& value, bool add) {
    if (property_indexes_.empty() || labels.empty()) return;
    const auto k = IndexKey::from_value(value);
    if (!k) return;
    for (InternId label : labels) {
        if (PropertyIndex* index = property_indexes_.find(label, key)) apply(*index, *k, id, add);
    }
}

// One key of an edge under the edge index of (type, key): taken only while no composite edge index exists.
void Graph::update_edge_key_index(EdgeId id, InternId edge_type, InternId key, const PropertyValue& value,
                                  bool add) {
    if (!edge_indexes_.has_keyed()) return;
    const auto k = IndexKey::from_value(value);
    if (!k) return;
    if (EdgeIndex* index = edge_indexes_.find(edge_type, key)) apply(*index, *k, id, add);
}

// The node's scalar properties under the property and composite indexes of one label (label changes).
void Graph::update_label_indexes(NodeId id, InternId label, bool add) {
    if (property_indexes_.empty()) return;
    auto it = nodes_.find(id);
    if (it == nodes_.end()) return;
    property_index_step(id, std::span<const InternId>(&label, 1), it->second.properties, add);
}

// ---- change hooks ------------------------------------------------------------------------------------

void Graph::before_node_change(NodeId id) {
    note_change();
    if (change_capture_enabled()) {
        if (auto it = nodes_.find(id); it != nodes_.end()) {
            push_node_before_state(id, node_named_properties(it->second));
        }
    }
    unindex_node(id);
}

void Graph::after_node_change(NodeId id) {
    note_change();
    index_node(id);
    if (!change_capture_enabled()) return;
    auto it = nodes_.find(id);
    if (it == nodes_.end()) return;
    NamedProperties before;
    if (!take_node_before_state(id, before)) return;
    queue_property_diff(false, id, before, node_named_properties(it->second));
}

// A compact edge has no properties: with capture on its before-state is the empty list, so the first
// properties it receives between the hooks are reported as assignments.
void Graph::before_edge_change(EdgeId id) {
    note_change();
    auto it = full_edges_.find(id);
    if (change_capture_enabled()) {
        if (it != full_edges_.end()) {
            push_edge_before_state(id, named_properties(it->second.properties, interner_));
        } else if (compact_edges_.contains(id)) {
            push_edge_before_state(id, {});
        }
    }
    if (it != full_edges_.end()) unindex_edge(id, it->second.edge_type);
}

void Graph::after_edge_change(EdgeId id) {
    note_change();
    auto it = full_edges_.find(id);
    if (it != full_edges_.end()) index_edge(id, it->second.edge_type);
    if (!change_capture_enabled()) return;
    const bool compact = it == full_edges_.end() && compact_edges_.contains(id);
    if (it == full_edges_.end() && !compact) return;
    NamedProperties before;
    if (!take_edge_before_state(id, before)) return;
    const NamedProperties after =
        compact ? NamedProperties{} : named_properties(it->second.properties, interner_);
    queue_property_diff(true, id, before, after);
}

void Graph::node_property_hook(NodeId id, std::string_view key, bool after) {
    const auto k = interner_.lookup(key);
    if (!k) return;
    auto it = nodes_.find(id);
    if (it == nodes_.end()) return;
    const OptValue v = it->second.properties.get(*k);
    if (!v || !IndexKey::from_value(*v)) return;
    const LabelList labels = it->second.labels;
    update_node_key_indexes(id, labels, *k, *v, after);
}

void Graph::edge_property_hook(EdgeId id, std::string_view key, bool after) {
    const auto k = interner_.lookup(key);
    if (!k) return;
    auto it = full_edges_.find(id);
    if (it == full_edges_.end()) return;
    const OptValue v = it->second.properties.get(*k);
    if (!v || !IndexKey::from_value(*v)) return;
    update_edge_key_index(id, it->second.edge_type, *k, *v, after);
}

void Graph::before_node_property_change(NodeId id, std::string_view key) {
    note_change();
    if (change_capture_enabled() || has_secondary_indexes() || has_composite_index()) {
        before_node_change(id);
    } else {
        node_property_hook(id, key, false);
    }
}

void Graph::after_node_property_change(NodeId id, std::string_view key) {
    note_change();
    if (change_capture_enabled() || has_secondary_indexes() || has_composite_index()) {
        after_node_change(id);
    } else {
        node_property_hook(id, key, true);
    }
}

void Graph::before_edge_property_change(EdgeId id, std::string_view key) {
    note_change();
    if (!change_hooks_idle()) {
        before_edge_change(id);
    } else {
        edge_property_hook(id, key, false);
    }
}

void Graph::after_edge_property_change(EdgeId id, std::string_view key) {
    note_change();
    if (!change_hooks_idle()) {
        after_edge_change(id);
    } else {
        edge_property_hook(id, key, true);
    }
}

}  // namespace pelmanor

// Change hooks around in-place edits, and the index upkeep of nodes and edges.
#include "core/graph/graph.h"

namespace pelmanor {

// ---- index upkeep ------------------------------------------------------------------------------------
//
// Invariant kept together with the mutations: a node is in a property index exactly when it carries the
// index's label and holds a scalar value under the index's key; an edge is in an edge index exactly when it
// is a full edge of the index's type with a scalar value under the key; the secondary indexes follow nodes
// the same way within the forms they accept.
//
// Every mutation, hook and undo step reaches the indexes only through the functions below. Each starts
// with the early exits that keep the common case cheap (no index of the kind, a compact edge, a missing
// record). The registries are created empty and stay empty until their index kinds can be created (the
// create operations report that they are not available yet), so these exits are where every call ends
// today; the entry work of each kind lands here together with the kind's create operation.

bool Graph::has_secondary_indexes() const {
    return !vector_indexes_.empty() || !fulltext_indexes_.empty() || !point_indexes_.empty() ||
           !text_indexes_.empty();
}

bool Graph::is_composite_key(InternId key) const {
    return key < interner_.len() && interner_.name(key).find(kCompositeKeySeparator) != std::string::npos;
}

bool Graph::has_composite_index() const {
    for (const auto& [pair, index] : property_indexes_.indexes()) {
        if (is_composite_key(pair.second)) return true;
    }
    return false;
}

bool Graph::has_composite_edge_index() const {
    for (const auto& [pair, index] : edge_indexes_.indexes()) {
        if (is_composite_key(pair.second)) return true;
    }
    return false;
}

bool Graph::change_hooks_idle() const {
    return !change_capture_enabled() && !has_secondary_indexes() && !has_composite_edge_index();
}

// Property, composite, vector, full-text, point and text indexes of the node's labels.
void Graph::index_node(NodeId id) {
    if (property_indexes_.empty() && !has_secondary_indexes()) return;
    if (!has_node(id)) return;
}

// Every index of every kind, whatever the node's labels.
void Graph::unindex_node(NodeId id) {
    if (property_indexes_.empty() && !has_secondary_indexes()) return;
    if (!has_node(id)) return;
}

// Keyed and composite edge indexes of the edge's type; type-only indexes hold no entries.
void Graph::index_edge(EdgeId id, [[maybe_unused]] InternId edge_type) {
    if (!edge_indexes_.has_keyed() || !full_edges_.contains(id)) return;
}

void Graph::unindex_edge(EdgeId id, [[maybe_unused]] InternId edge_type) {
    if (!edge_indexes_.has_keyed() || !full_edges_.contains(id)) return;
}

// One key of a node under the property indexes of (each label, key): the single-key hook path.
void Graph::update_node_key_indexes([[maybe_unused]] NodeId id, std::span<const InternId> labels,
                                    [[maybe_unused]] InternId key,
                                    [[maybe_unused]] const PropertyValue& value, [[maybe_unused]] bool add) {
    if (property_indexes_.empty() || labels.empty()) return;
}

// One key of an edge under the edge index of (type, key).
void Graph::update_edge_key_index([[maybe_unused]] EdgeId id, [[maybe_unused]] InternId edge_type,
                                  [[maybe_unused]] InternId key, [[maybe_unused]] const PropertyValue& value,
                                  [[maybe_unused]] bool add) {
    if (!edge_indexes_.has_keyed()) return;
}

// The node's scalar properties under the property and composite indexes of one label (label changes).
void Graph::update_label_indexes(NodeId id, [[maybe_unused]] InternId label, [[maybe_unused]] bool add) {
    if (property_indexes_.empty()) return;
    if (!has_node(id)) return;
}

// ---- change hooks ------------------------------------------------------------------------------------

void Graph::before_node_change(NodeId id) {
    if (change_capture_enabled()) {
        if (auto it = nodes_.find(id); it != nodes_.end()) {
            push_node_before_state(id, node_named_properties(it->second));
        }
    }
    unindex_node(id);
}

void Graph::after_node_change(NodeId id) {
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
    if (change_capture_enabled() || has_secondary_indexes() || has_composite_index()) {
        before_node_change(id);
    } else {
        node_property_hook(id, key, false);
    }
}

void Graph::after_node_property_change(NodeId id, std::string_view key) {
    if (change_capture_enabled() || has_secondary_indexes() || has_composite_index()) {
        after_node_change(id);
    } else {
        node_property_hook(id, key, true);
    }
}

void Graph::before_edge_property_change(EdgeId id, std::string_view key) {
    if (!change_hooks_idle()) {
        before_edge_change(id);
    } else {
        edge_property_hook(id, key, false);
    }
}

void Graph::after_edge_property_change(EdgeId id, std::string_view key) {
    if (!change_hooks_idle()) {
        after_edge_change(id);
    } else {
        edge_property_hook(id, key, true);
    }
}

}  // namespace pelmanor

#pragma once
// The graph work the create, merge, property and atomic procedures share. Each operation works through the
// statement's view, inside its transaction, and counts what it changes itself (the view counts nothing),
// each count only once the change has happened.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/graph/graph_view.h"
#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"
#include "cypher/value/value.h"

namespace pelmanor {

// A stored node or relationship a value designates: a Node or NodeRef, an Edge or EdgeRef.
struct EntityId {
    bool is_edge = false;
    std::uint64_t id = 0;
};
std::optional<EntityId> entity_of(const Value& v);
std::optional<NodeId> node_id_of(const Value& v);
std::optional<EdgeId> edge_id_of(const Value& v);

// The elements of a List, or the value alone.
std::vector<Value> elements_or_self(const Value& v);

// Labels from a value: a String is one label, a List gives its String elements in order (others skipped),
// anything else none. Duplicates stay.
std::vector<std::string> label_names_from_value(const Value& v);
// The names in order with later repetitions dropped: a label given twice is given once.
std::vector<std::string> distinct_names(std::vector<std::string> names);

// Sets (a value) or removes (nothing) one property of a node or relationship inside the change hooks, and
// counts one property set when something changed: a value was stored, or a key the entity held was removed.
// A record that cannot be had for writing is left as it is. Answers whether something changed.
bool write_entity_property(GraphView& graph, EntityId entity, std::string_view key,
                           const std::optional<PropertyValue>& value);

// Merges the entries of a Map onto the node: a value without a stored form is skipped, Null is stored as a
// null property value, keys the map does not name keep their values. Any other value changes nothing.
void replace_properties_from_map(GraphView& graph, NodeId node, const Value& map);

// Adds the label unless the node carries it already (then nothing changes and nothing is counted); a store
// failure (a node that does not exist) is returned.
CypherResult<void> add_label_if_absent(GraphView& graph, NodeId node, std::string_view label);

// The names of the node's labels in the order it holds them; none for a node that cannot be read.
std::vector<std::string> node_label_names(const GraphView& graph, NodeId node);

// The relationship type argument at the 0-based index: a String, else the Type error
// "relationship type must be a STRING, got {kind}".
CypherResult<std::string> relationship_type_argument(const ProcedureInvocation& call, std::size_t index,
                                                     const Row& row);

// The stored properties of a node or relationship, ordered by name; empty for one that cannot be read. With
// `skip`, the keys named there are left out.
PropertyValue::Map read_properties(const GraphView& graph, EntityId entity, std::span<const std::string> skip = {});

// Replaces the relationship by a new one (new id) with the given type and ends (each kept when not given) and
// the same properties; counts one relationship created and one deleted. The store's error otherwise.
CypherResult<EdgeId> recreate_edge(GraphView& graph, EdgeId id, std::optional<std::string_view> type,
                                   std::optional<NodeId> source, std::optional<NodeId> target);

// A copy of the node (labels in its order, properties but those named in `skip`), with copies of its
// relationships when asked (outgoing ones from the copy, then incoming ones to it, types and properties
// kept; a self-loop gives the copy one of each). Counts the node and every relationship created.
CypherResult<NodeId> clone_node_with_edges(GraphView& graph, NodeId node, bool with_edges,
                                           std::span<const std::string> skip);

// An EdgeRef value of a stored relationship, or the store's error.
CypherResult<Value> edge_ref_value(const GraphView& graph, EdgeId id);

}  // namespace pelmanor

#pragma once
// Validation of a written node or relationship against the graph's constraints, run by the write operators
// right after each write that can break one. A violation is the Graph error wrapping the store's
// constraint-violation error; a failed read of the graph is returned as it comes. With no constraint
// defined nothing is read.
//
// Uniqueness compares index key parts (Bool, Int, Float, String; 1 and 1.0 are equal); null, absent and
// other kinds never collide. Where a property index (or relationship property index) covers the label and
// key, a single-key uniqueness test is one index probe; otherwise it scans the label or type.

#include <string_view>

#include "core/graph/graph_view.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

// Every constraint of every label of the node: uniqueness, then existence, then property types, per label.
CypherResult<void> check_node_constraints(const GraphView& graph, NodeId node);
// The constraints of the node's labels that concern one property key (after SET or REMOVE of that key).
CypherResult<void> check_node_property_constraints(const GraphView& graph, NodeId node, std::string_view key);
// Every constraint of the relationship's type.
CypherResult<void> check_edge_constraints(const GraphView& graph, EdgeId edge);

// Whether a stored value satisfies a property type. Null passes; a temporal value stored as a tagged text
// counts as its temporal type, not as a STRING.
bool constraint_value_has_type(ConstraintPropertyType type, const PropertyValue& value);

}  // namespace pelmanor

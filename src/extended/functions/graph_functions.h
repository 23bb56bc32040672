#pragma once
// The extended functions that read the graph: node and relationship accessors, degrees and relationship
// checks, and property maps and their differences. They never change the graph; unusable arguments, absent
// elements and failed reads answer Null (or the neutral answer of the function), never an error.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "algorithms/functions/gds_functions.h"
#include "core/graph/types.h"
#include "cypher/cypher_error.h"
#include "cypher/value/value.h"
#include "cypher/value/virtual_ids.h"

namespace pelmanor {

class GraphView;

using GraphArgs = std::span<const Value>;
using ApocGraphRoutine = CypherResult<Value> (*)(GraphArgs args, const GraphView& graph, int variant);

// A relationship pattern: an optional type and a direction code (0 incoming, 1 outgoing, 2 both). A text
// ending in ">" is outgoing, else one starting with "<" incoming, else both; the marker is removed once.
struct RelationshipPattern {
    std::optional<std::string> type;
    int direction = 2;
};
RelationshipPattern parse_relationship_pattern(const Value* v);
RelationshipPattern parse_relationship_pattern_text(std::string_view text);
// The number of relationships of the node in the pattern's direction (both: outgoing, then incoming, each
// counted by its own read), limited to the type when there is one. A failed read counts 0.
std::uint64_t node_degree_by_direction(const GraphView& graph, NodeId id, const std::optional<std::string>& type,
                                       int direction);
// The distinct type names of the node's relationships, outgoing ones first, in first-seen order.
std::vector<std::string> relationship_types_of_node(const GraphView& graph, NodeId id);
// The property map of a Map, a Node or Edge (its own properties) or a NodeRef or EdgeRef (read from the
// graph); none for other values and for references the graph does not hold.
std::optional<Value::Map> entity_properties(const GraphView& graph, const Value* v);

enum class EndNode : int { Start, End };
enum class DegreeDirection : int { In, Out };

CypherResult<Value> apoc_node_id(GraphArgs args, const GraphView& graph, int);
CypherResult<Value> apoc_rel_id(GraphArgs args, const GraphView& graph, int);
CypherResult<Value> apoc_rel_type(GraphArgs args, const GraphView& graph, int);
CypherResult<Value> apoc_rel_endpoint(GraphArgs args, const GraphView& graph, int end);  // EndNode
CypherResult<Value> apoc_node_labels(GraphArgs args, const GraphView& graph, int);
CypherResult<Value> apoc_label_exists(GraphArgs args, const GraphView& graph, int);
CypherResult<Value> apoc_convert_tonode(GraphArgs args, const GraphView& graph, int);
CypherResult<Value> apoc_convert_torelationship(GraphArgs args, const GraphView& graph, int);
CypherResult<Value> apoc_convert_toelementlist(GraphArgs args, const GraphView& graph, int);
CypherResult<Value> apoc_create_virtual_fromnode(GraphArgs args, const GraphView& graph, int);
CypherResult<Value> apoc_map_fromnodes(GraphArgs args, const GraphView& graph, int);
CypherResult<Value> apoc_meta_nodes_count(GraphArgs args, const GraphView& graph, int);
CypherResult<Value> apoc_coll_sortnodes(GraphArgs args, const GraphView& graph, int);

CypherResult<Value> apoc_node_degree(GraphArgs args, const GraphView& graph, int);
CypherResult<Value> apoc_node_degree_direction(GraphArgs args, const GraphView& graph, int dir);  // DegreeDirection
CypherResult<Value> apoc_nodes_isdense(GraphArgs args, const GraphView& graph, int);
CypherResult<Value> apoc_node_relationship_exists(GraphArgs args, const GraphView& graph, int);
CypherResult<Value> apoc_node_relationships_exist(GraphArgs args, const GraphView& graph, int);
CypherResult<Value> apoc_nodes_relationships_exist(GraphArgs args, const GraphView& graph, int);
CypherResult<Value> apoc_node_relationship_types(GraphArgs args, const GraphView& graph, int);
CypherResult<Value> apoc_nodes_relationship_types(GraphArgs args, const GraphView& graph, int);
CypherResult<Value> apoc_nodes_connected(GraphArgs args, const GraphView& graph, int);

enum class SchemaCheck : int { NodeIndex, RelationshipIndex, NodeConstraint, RelationshipConstraint };

// JSON text of any value, node references read from the graph; JSON held in a String property of a node.
CypherResult<Value> apoc_convert_tojson(GraphArgs args, const GraphView& graph, int);
CypherResult<Value> apoc_convert_getjsonproperty(GraphArgs args, const GraphView& graph, int);
// MD5 of content only: labels, types and properties fed in sorted order without separators, so ids and
// storage order do not matter. Meant for comparing content; no integrity or security feature (different
// contents can be made to collide).
CypherResult<Value> apoc_hashing_fingerprint(GraphArgs args, const GraphView& graph, int);
CypherResult<Value> apoc_hashing_fingerprintgraph(GraphArgs args, const GraphView& graph, int);
CypherResult<Value> apoc_schema_exists(GraphArgs args, const GraphView& graph, int kind);  // SchemaCheck

CypherResult<Value> apoc_any_property(GraphArgs args, const GraphView& graph, int);
CypherResult<Value> apoc_any_properties(GraphArgs args, const GraphView& graph, int);
CypherResult<Value> apoc_diff_nodes(GraphArgs args, const GraphView& graph, int);

}  // namespace pelmanor

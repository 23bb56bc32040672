#pragma once
// Path questions between given nodes, answered without changing the graph.
//
// apoc.algo.dijkstra / aStar (start, end, relationshipFilter, weightProperty = 'weight') and
// apoc.algo.aStarConfig (start, end, relationshipFilter, {weight: name}) -> path, weight: one cheapest path.
// All three run the same uniform-cost search (the A* forms take no estimate towards the end). A relationship
// costs its weight property when that is a number and 1.0 otherwise; a negative weight met on the way fails
// with "{procedure}: negative weight on relationship {id}". Among paths of one cost the search expands equal
// costs smaller node id first and keeps the first predecessor it set.
// apoc.algo.allSimplePaths(start, end, relationshipFilter, maxNodes = 6) -> path: every path from start to
// end without a repeated node, in the depth-first walk's order.
// apoc.algo.cover(nodes) -> rel: every relationship from a listed node to a listed node.

#include <optional>
#include <string_view>
#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"
#include "extended/procedures/path_expansion.h"

namespace pelmanor {

struct WeightedPath {
    ExpandedPath path;
    double weight = 0.0;
};

// The cheapest path from start to target over the relationships the filter allows, or nothing when none
// leads there. Fails on a negative weight (the message names the procedure) and at the query deadline.
CypherResult<std::optional<WeightedPath>> weighted_shortest_path(const GraphView& graph, NodeId start,
                                                                 NodeId target, std::string_view relationship_filter,
                                                                 std::string_view weight_property,
                                                                 std::string_view procedure);

CypherResult<std::vector<Row>> apoc_algo_dijkstra(const ProcedureInvocation& call);
CypherResult<std::vector<Row>> apoc_algo_all_simple_paths(const ProcedureInvocation& call);
CypherResult<std::vector<Row>> apoc_algo_cover(const ProcedureInvocation& call);

// The ids of the Node and node-reference elements of a list, in order (repeats stay; other elements are
// passed over); a single node gives its own id; anything else none.
std::vector<NodeId> listed_node_ids(const Value& value);

}  // namespace pelmanor

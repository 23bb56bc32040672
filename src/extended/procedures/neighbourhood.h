#pragma once
// apoc.neighbors.athop / tohop / byhop and their ".count" forms (node, relationship filter, distance): the
// nodes around a start node by hop distance, walked level by level. Level k holds, in the order found, the
// nodes first reached at k hops (each node once, at its shortest distance; the start node never); the walk
// stops after `distance` levels or at the first empty level, which is kept.
//  - athop: the nodes of level `distance` (column node); counted: their number (column value);
//  - tohop: the nodes of every level in turn (node); counted: their total (value);
//  - byhop: one row per level with the List of its nodes (nodes); counted: the List of level sizes (value).
// A first argument that fails to evaluate or is not a node gives no rows; a filter that is not a String is
// the empty filter; a distance that is not an Integer of at least 2 is 1. Nodes come as references.

#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

CypherResult<std::vector<Row>> apoc_neighbors(const ProcedureInvocation& call);

}  // namespace pelmanor

#pragma once
// A materialized graph built from two Cypher queries: the node query's `id` column gives the nodes, the
// relationship query's `source` and `target` columns (and an optional `weight` column) the
// relationships. Both queries run inside the calling statement's transaction, seeing its uncommitted
// changes, and may only read: a query whose plan writes is refused before it runs.

#include <memory>
#include <string_view>

#include "algorithms/catalog/materialized_graph.h"
#include "core/graph/graph_view.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

// Errors of the queries come back unchanged; a node query without an `id` column fails with "nodeQuery
// must return an `id` column", a relationship query without `source` or `target` with "relationshipQuery
// must return `source` and `target` columns", a relationship whose end the node query did not list with
// "relationship ({})->({}) references a node outside the node query" (all Semantic).
CypherResult<std::shared_ptr<MaterializedGraph>> project_cypher_graph(const GraphView& view,
                                                                      std::string_view node_query,
                                                                      std::string_view relationship_query);

}  // namespace pelmanor

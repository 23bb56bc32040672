#pragma once
// The schema of the stored graph drawn as virtual elements: one node per label, and one relationship per
// (start label, type, end label) combination found among a bounded sample of each type's relationships
// (apoc.meta.graph, graph.of, graphSample and subGraph alike).

#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

CypherResult<std::vector<Row>> apoc_meta_graph(const ProcedureInvocation& call);

}  // namespace pelmanor

#pragma once
// apoc.graph.from, fromDB, fromData, fromPath, fromPaths and fromCypher: a graph value (a Map with the
// entries name, nodes, relationships and properties) built without touching the store. fromDB lists at most
// 10,000 nodes and at most 10,000 relationships of each type; nothing is de-duplicated.

#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

CypherResult<std::vector<Row>> apoc_graph_from(const ProcedureInvocation& call);

}  // namespace pelmanor

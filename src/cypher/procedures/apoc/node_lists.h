#pragma once
// Procedures that hand back the nodes or relationships they are given, without reading the graph:
//  - apoc.nodes.get(nodes) and apoc.nodes.rels(rels): one row per element that is not Null (a value that
//    is not a List stands for a list of itself), in column node or rel, the element unchanged;
//  - apoc.nodes.delete(nodes, batchSize): one row with value = the number of node values given (a List
//    counts its Node and NodeRef elements, repeats included; a single node counts 1; anything else 0).
//    It removes nothing: it reports what it was given.

#include <vector>

#include "cypher/cypher_error.h"
#include "cypher/procedures/invocation.h"

namespace pelmanor {

CypherResult<std::vector<Row>> apoc_nodes_get(const ProcedureInvocation& call);
CypherResult<std::vector<Row>> apoc_nodes_delete(const ProcedureInvocation& call);

}  // namespace pelmanor

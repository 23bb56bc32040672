#pragma once
// Procedures over the nodes or relationships they are given (a value that is not a List stands for a list
// of itself):
//  - apoc.nodes.get(nodes) and apoc.nodes.rels(rels): one row per element that is not Null, in column node
//    or rel, the element unchanged, without reading the graph;
//  - apoc.nodes.delete(nodes, batchSize): detach-deletes the Node and NodeRef elements through the checked
//    write path (undone with its statement) and gives one row with value = the number of nodes it deleted
//    (a node given twice, or deleted already, counts once; other elements count nothing).

#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

CypherResult<std::vector<Row>> apoc_nodes_get(const ProcedureInvocation& call);
CypherResult<std::vector<Row>> apoc_nodes_delete(const ProcedureInvocation& call);

}  // namespace pelmanor

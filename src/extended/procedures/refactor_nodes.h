#pragma once
// Refactoring of nodes: apoc.refactor.mergeNodes folds a list of nodes into the first (relationships
// re-created on it, labels added, properties combined, kept or overwritten by a rule, the others deleted),
// apoc.refactor.cloneNodes copies nodes (with their relationships when asked), and apoc.refactor.categorize
// turns the values of a property into category nodes linked to the nodes that held them.

#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

CypherResult<std::vector<Row>> apoc_refactor_merge_nodes(const ProcedureInvocation& call);
CypherResult<std::vector<Row>> apoc_refactor_clone_nodes(const ProcedureInvocation& call);
CypherResult<std::vector<Row>> apoc_refactor_categorize(const ProcedureInvocation& call);
// cloneSubgraph and cloneSubgraphFromPaths: one copy per distinct node, and copies of the given
// relationships (or, when none are given, of every relationship among the copied nodes) whose two ends
// were copied.
CypherResult<std::vector<Row>> apoc_refactor_clone_subgraph(const ProcedureInvocation& call);

}  // namespace pelmanor

#pragma once
// Procedures over a list of nodes (the Node and node-reference elements of a list, in order; other elements
// are passed over and repeats stay).
//
// apoc.nodes.cycles(nodes) -> path: the closed walks of one to six relationships through each listed node,
// in the depth-first walk's order (every relationship both ways, none twice in one walk).
// apoc.nodes.link(nodes, type): a new relationship of the type from each listed node to the next; the call
// passes its input rows on.
// apoc.nodes.collapse(nodes) -> from, rel, to: the listed nodes stand for one virtual node labelled
// Collapsed (a fresh one per input row), and each relationship between a member and an outside node comes
// back as a virtual relationship between that node and the collapsed one. Nothing is written.

#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

CypherResult<std::vector<Row>> apoc_nodes_cycles(const ProcedureInvocation& call);
CypherResult<std::vector<Row>> apoc_nodes_link(const ProcedureInvocation& call);
CypherResult<std::vector<Row>> apoc_nodes_collapse(const ProcedureInvocation& call);

}  // namespace pelmanor

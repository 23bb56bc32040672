#pragma once
// apoc.merge.node and apoc.merge.relationship find a node or relationship by labels or type and a map of
// identifying properties, and create one when none is found; the ".eager" and "WithStats" names do the same
// with every argument evaluated up front (some evaluation errors dropped), and the "WithStats" names add a
// `stats` column {onCreate, onMatch}.
//
// Values compare as the structural equality does (1 equals 1.0). The node found is the first, in the node
// order of the first label, that carries every label and every identifying value; when a property index
// covers one of the labels and one of the keys, its answer is sorted into that order and checked the same
// way, so the index only shortens the search. A relationship is looked for among those leaving the start
// node towards the end node only. A match writes nothing but the match properties of apoc.merge.node (Null
// stored as a null property value); a creation writes the identifying properties with the creation
// properties over them, Null entries left out, and counts only the node or relationship created.

#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

CypherResult<std::vector<Row>> apoc_merge_node(const ProcedureInvocation& call);
CypherResult<std::vector<Row>> apoc_merge_relationship(const ProcedureInvocation& call);
// The ".eager" and "WithStats" forms of both.
CypherResult<std::vector<Row>> apoc_merge_node_eager(const ProcedureInvocation& call);
CypherResult<std::vector<Row>> apoc_merge_relationship_eager(const ProcedureInvocation& call);

}  // namespace pelmanor

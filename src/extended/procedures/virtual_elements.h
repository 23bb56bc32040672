#pragma once
// Nodes, relationships and paths that exist only as values of the running statement: apoc.create.vNode /
// vNodes / vRelationship / virtualPath make them, apoc.create.clonePathToVirtual / clonePathsToVirtual hand
// paths back unchanged. Nothing of them is ever stored and no counter changes.
//
// Their ids come from one process-wide counter that starts at 2^62 (far above every stored id) and only
// grows; nodes and relationships share it. vNode, vNodes and vRelationship take an id only when their
// column is bound to a variable. Properties keep a Null value as a null property and leave out values
// without a stored form; a properties expression that fails gives no properties.

#include <cstdint>
#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"
#include "cypher/value/virtual_ids.h"

namespace pelmanor {

// The next id of the process-wide counter (atomic, never reused).
std::uint64_t take_virtual_id();

// vNode and vNodes.
CypherResult<std::vector<Row>> apoc_create_vnode(const ProcedureInvocation& call);
CypherResult<std::vector<Row>> apoc_create_vrelationship(const ProcedureInvocation& call);
CypherResult<std::vector<Row>> apoc_create_virtual_path(const ProcedureInvocation& call);
// clonePathToVirtual and clonePathsToVirtual.
CypherResult<std::vector<Row>> apoc_create_clone_paths(const ProcedureInvocation& call);

}  // namespace pelmanor

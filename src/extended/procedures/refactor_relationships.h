#pragma once
// Refactoring of relationships: apoc.refactor.from / to / invert / setType give a relationship a new start,
// end, direction or type, and apoc.refactor.rename.type / rename.label rename a type or a label across the
// graph; apoc.refactor.extractNode turns relationships into nodes and apoc.refactor.collapseNode turns a
// node between one incoming and one outgoing relationship back into one relationship.
//
// The store cannot change a relationship's ends or type, so each such change re-creates it: a new id, the
// same properties, the old one gone (one relationship created and one deleted). Whatever fails ends the
// statement, which then takes back everything the call changed.

#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

// from, to, invert and setType.
CypherResult<std::vector<Row>> apoc_refactor_relationship(const ProcedureInvocation& call);
// rename.type and rename.label.
CypherResult<std::vector<Row>> apoc_refactor_rename(const ProcedureInvocation& call);
CypherResult<std::vector<Row>> apoc_refactor_extract_node(const ProcedureInvocation& call);
CypherResult<std::vector<Row>> apoc_refactor_collapse_node(const ProcedureInvocation& call);
// Deletes nodes of a path and joins the path nodes left on either side of a gap by a new RELATED
// relationship.
CypherResult<std::vector<Row>> apoc_refactor_delete_and_reconnect(const ProcedureInvocation& call);
// Folds relationships into the first: it gains the properties it lacks (earlier ones first), the others go.
CypherResult<std::vector<Row>> apoc_refactor_merge_relationships(const ProcedureInvocation& call);

}  // namespace pelmanor

#pragma once
// Refactoring of properties: apoc.refactor.rename.nodeProperty / rename.typeProperty move the value of one
// key to another on given (or all) nodes or relationships, and apoc.refactor.normalizeAsBoolean rewrites a
// node property as true, false or nothing by two lists of values (1 equals 1.0, texts exactly).

#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

// rename.nodeProperty and rename.typeProperty.
CypherResult<std::vector<Row>> apoc_refactor_rename_property(const ProcedureInvocation& call);
CypherResult<std::vector<Row>> apoc_refactor_normalize_as_boolean(const ProcedureInvocation& call);

}  // namespace pelmanor

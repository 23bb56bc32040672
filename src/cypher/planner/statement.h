#pragma once
// The planner's entry point: one parsed and validated statement into a plan.

#include "cypher/cypher_error.h"
#include "cypher/parser/ast_statement.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class IndexCatalog;

// Queries go through the query planner; schema, administration and SHOW commands become their plan node
// (a SHOW with YIELD, WHERE or RETURN gets the operators of its tail above it). The statement is only
// read; the catalog is used for queries only.
CypherResult<Plan> plan_statement(const Statement& statement, const IndexCatalog& catalog);

}  // namespace pelmanor

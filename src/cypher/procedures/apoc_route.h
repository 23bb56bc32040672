#pragma once
// The extended procedures under "apoc.": the first of the stages the invocation passes through unchanged; the
// last stage fails with a Semantic error naming the procedure.
//
// This build carries no extended procedures: every such name answers "procedure {} is not available yet".

#include <vector>

#include "cypher/cypher_error.h"
#include "cypher/procedures/invocation.h"

namespace pelmanor {

CypherResult<std::vector<Row>> dispatch_apoc_procedure(const ProcedureInvocation& call);

}  // namespace pelmanor

#pragma once
// The algorithm runtime and graph catalog procedures under "gds.": the whole invocation is handed over; their
// records become rows under OutputBinding::of(call).
//
// This build carries no graph catalog: every such name answers "procedure {} is not available yet".

#include <vector>

#include "cypher/cypher_error.h"
#include "cypher/procedures/invocation.h"

namespace pelmanor {

CypherResult<std::vector<Row>> dispatch_gds_procedure(const ProcedureInvocation& call);

}  // namespace pelmanor

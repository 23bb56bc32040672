#pragma once
// Every procedure whose name begins with "gds.": the graph catalog procedures (exact names under
// "gds.graph."), the estimate of any name ending in ".estimate", and gds.<algorithm>.<mode> for the
// mapped algorithm names and the modes stream, stats, write and mutate. Records become rows under
// OutputBinding::of(call); an error for any input row discards the rows built before it.
//
// A mode outside the four (or no mode) is the Semantic error "Unknown procedure: {} (not in Pelmanor's
// algorithm library)"; an algorithm name without mapping the Semantic error "gds.{}: no Pelmanor engine
// mapping yet (mapped: ...)".

#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

CypherResult<std::vector<Row>> dispatch_gds_procedure(const ProcedureInvocation& call);

}  // namespace pelmanor

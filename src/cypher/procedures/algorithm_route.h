#pragma once
// The native algorithm procedures, pelmanor.<algorithm>.<mode> (every name under "pelmanor." that is not under
// "pelmanor.ml."). The algorithm runtime plugs in here: for each input row it builds the configuration map
// from the first argument, runs the registered algorithm and turns its records into rows with
// append_record_rows(..., parallel = true) under OutputBinding::of(call).
//
// This build carries no algorithm runtime: every such name answers "procedure {} is not available yet".

#include <vector>

#include "cypher/cypher_error.h"
#include "cypher/procedures/invocation.h"

namespace pelmanor {

CypherResult<std::vector<Row>> call_algorithm_procedure(const ProcedureInvocation& call);

}  // namespace pelmanor

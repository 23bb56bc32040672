#pragma once
// The machine-learning pipeline procedures under "pelmanor.ml.": arguments evaluated per input row, records
// turned into rows under OutputBinding::of(call).
//
// This build carries no pipeline catalog: every such name answers "procedure {} is not available yet".

#include <vector>

#include "cypher/cypher_error.h"
#include "cypher/procedures/invocation.h"

namespace pelmanor {

CypherResult<std::vector<Row>> call_ml_procedure(const ProcedureInvocation& call);

}  // namespace pelmanor

#pragma once
// The machine-learning pipeline procedures under "pelmanor.ml.": for each input row the argument expressions
// are evaluated, the procedure runs against the process-wide pipeline catalog and its records become rows
// under OutputBinding::of(call). A pipeline failure ends the call with the Runtime error
// "ML procedure `{name}` failed: {text}"; an argument's evaluation error is returned unchanged. Changes made
// for earlier input rows stay in the catalog when a later row fails.

#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

CypherResult<std::vector<Row>> call_ml_procedure(const ProcedureInvocation& call);

}  // namespace pelmanor

#pragma once
// apoc.periodic.iterate and apoc.periodic.commit: nested statements run again and again inside the running
// statement's transaction, on its thread. Nothing is committed in between and nothing runs in parallel, so
// their counts describe runs, not transactions.
//
// iterate runs its outer statement once, without parameters, then its inner statement once per outer row
// with that row's columns as parameters; the batch size only shapes the `batches` figure. commit runs its
// statement while the first value of its first row is a non-zero Integer, at most 1,000,000 counted runs,
// and stops quietly once the statement's deadline has passed. Each statement is parsed and planned once per
// call and its plan run with fresh parameters (a plan holds no parameter values) while the property
// indexes stay as they were; one that changes the schema is planned anew for every run. The first failing run ends the call with its error.

#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

CypherResult<std::vector<Row>> apoc_periodic_iterate(const ProcedureInvocation& call);
CypherResult<std::vector<Row>> apoc_periodic_commit(const ProcedureInvocation& call);

}  // namespace pelmanor

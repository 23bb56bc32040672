#pragma once
// apoc.atomic.add / subtract / concat / insert / remove / update change one property of a node or
// relationship per input row and report its old and new value; apoc.lock.* pass their input rows through
// (a statement already runs inside the one write transaction, which excludes every other writer); and
// apoc.util.sleep blocks the thread for a number of milliseconds per input row.
//
// apoc.atomic.update evaluates its text as one expression in which the text "n.{property}" stands for the
// old value (it is read as the parameter $n): a text that is not exactly one expression is a syntax error,
// so it can never run a clause.

#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

CypherResult<std::vector<Row>> apoc_atomic(const ProcedureInvocation& call);
CypherResult<std::vector<Row>> apoc_lock(const ProcedureInvocation& call);
CypherResult<std::vector<Row>> apoc_util_sleep(const ProcedureInvocation& call);

}  // namespace pelmanor

#pragma once
// The route of the native algorithm procedures pelmanor.<algorithm>.<mode>: for each input row the call's
// configuration argument is evaluated against the row (a MAP is passed on, NULL or no argument passes an
// empty map, anything else is the Type error "algorithm `{}` expects a map argument, got {}"), the
// algorithm runs once, and its records become the rows of that input row under OutputBinding::of(call),
// converted in parallel.
// A name no algorithm answers to is the Semantic error "ProcedureNotFound: algorithm {} is not
// registered"; a failed run is the Runtime error "algorithm `{}` failed: {}"; both with the name as
// written.

#include <string_view>
#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"
#include "cypher/exec/row.h"

namespace pelmanor {

// Whether a name belongs to this route: under "pelmanor." but not under "pelmanor.ml.".
bool is_algorithm_procedure_route(std::string_view procedure);

CypherResult<std::vector<Row>> call_algorithm_procedure(const ProcedureInvocation& call);

}  // namespace pelmanor

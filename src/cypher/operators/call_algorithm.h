#pragma once
// The CALL operator's route for the native algorithm procedures pelmanor.<algorithm>.<mode>: for each
// input row the call's configuration argument is evaluated against the row (a MAP is passed on, NULL or
// no argument passes an empty map, anything else is the Type error "algorithm `{}` expects a map
// argument, got {}"), the algorithm runs once, and its records are handed to `emit` with the row, all at
// once and in their order, for the caller to turn into rows.
// A name no algorithm answers to is the Semantic error "ProcedureNotFound: algorithm {} is not
// registered"; a failed run is the Runtime error "algorithm `{}` failed: {}"; both with the name as
// written.

#include <absl/functional/function_ref.h>

#include <string>
#include <utility>
#include <vector>

#include "core/graph/graph_view.h"
#include "cypher/cypher_error.h"
#include "cypher/exec/row.h"
#include "cypher/planner/plan.h"
#include "cypher/value/value.h"

namespace pelmanor {

using AlgorithmRecord = std::vector<std::pair<std::string, Value>>;

// Whether the CALL operator hands this name to the algorithm route.
bool is_algorithm_procedure_route(std::string_view procedure);

CypherResult<void> call_algorithm_procedure(const Plan::ProcedureCall& call, const std::vector<Row>& input,
                                            GraphView& graph, const Frame& frame,
                                            absl::FunctionRef<void(const Row&, std::vector<AlgorithmRecord>&&)> emit);

}  // namespace pelmanor

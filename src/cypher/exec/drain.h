#pragma once
// Running an operator tree to its end.

#include <vector>

#include "cypher/exec/operator.h"

namespace pelmanor {

// Pulls the operator until the end of its rows; checks the query deadline every 4096 rows. The rows in
// order, or the first error (rows gathered so far are dropped).
CypherResult<std::vector<Row>> drain_operator(Operator& op, GraphView& graph, const Frame& frame);

// Builds the plan's operator tree, drains it and drops it.
CypherResult<std::vector<Row>> collect_plan_rows(const Plan& plan, GraphView& graph, const Frame& frame);

}  // namespace pelmanor

#pragma once
// The batch plan interpreter: runs a plan subtree for one seed row and answers every row it produces, in
// order, each a copy of the seed with the subtree's variables bound. OPTIONAL MATCH runs its inner plan
// through it once per input row. Its leaves read the seed: EmptyRow answers the seed itself, and a node
// scan whose variable the seed already binds checks that node instead of enumerating.

#include <vector>

#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

// Interpreted kinds: EmptyRow, AllNodesScan, Expand, Filter, BindPath, BindVarLists, BindQppGroups,
// VectorSearch, CartesianProduct, the index, id and relationship-type leaf scans and ContextSeed (whose rows
// are joined with the seed). Any other kind is handed with its whole subtree to the subquery interpreter,
// which refuses what it cannot run with its own error.
CypherResult<std::vector<Row>> run_batch_plan(const Plan& plan, Row seed, GraphView& graph, const Frame& frame);

}  // namespace pelmanor

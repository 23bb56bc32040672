#pragma once
// The one entry that runs a prepared plan to a finished ResultSet.

#include "core/graph/graph_view.h"
#include "cypher/cypher_error.h"
#include "cypher/exec/result_set.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

// Lays out the plan's variables in a Frame, runs the plan, classifies the statement and converts the rows
// into values in column order (node and relationship references become full nodes and relationships). The
// statistics are the calling thread's counters as they stand after the run; they are not reset. The plan
// is borrowed for the whole run; writes already applied when an error ends the run stay in the graph.
CypherResult<ResultSet> execute_plan(const Plan& plan, GraphView& graph);

// The statement's type from the plan and the counters read after its run.
QueryType classify_plan(const Plan& plan, const QueryStatistics& statistics);

}  // namespace pelmanor

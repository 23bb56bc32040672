#pragma once
// The EXPLAIN and PROFILE rendering of the subquery expressions a plan node evaluates: each body planned
// the way a run plans it for that node (with the names the node's input binds imported, optimized the same
// way), so the rendering shows the seeks and rewrites the body gets.

#include "core/graph/graph_view.h"
#include "cypher/planner/plan.h"
#include "cypher/value/value.h"

namespace pelmanor {

// {"expression": String, "plan": rendering} or {"expression": String, "error": String} for each subquery
// expression of the node itself (not of its inputs, nor nested in another body), in the order of the
// node's expressions. Empty when it has none.
Value::List render_subquery_bodies(const Plan& node, GraphView& graph);

}  // namespace pelmanor

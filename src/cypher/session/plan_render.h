#pragma once
// The EXPLAIN and PROFILE rendering of a plan: one map per plan node with its operator name, its details
// and the renderings of its inputs. It describes the plan as planned, with no run-time figures.

#include "cypher/planner/plan.h"
#include "cypher/value/value.h"

namespace pelmanor {

class GraphView;

// {"operatorType": String, "args": Map, "children": List}, recursively. Never fails. Given the graph, a
// node that evaluates subquery expressions also gets "subqueries": the renderings of their bodies as a run
// plans them (see body_render.h).
Value render_plan(const Plan& plan, GraphView* graph = nullptr);

}  // namespace pelmanor

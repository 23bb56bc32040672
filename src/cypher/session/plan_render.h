#pragma once
// The EXPLAIN and PROFILE rendering of a plan: one map per plan node with its operator name, its details
// and the renderings of its inputs. It describes the plan as planned; the figures of a PROFILE run are
// added to it afterwards.

#include "cypher/plan/profile.h"
#include "cypher/planner/plan.h"
#include "cypher/value/value.h"

namespace pelmanor {

class GraphView;

// {"operatorType": String, "args": Map, "children": List}, recursively. Never fails. Given the graph, a
// node that evaluates subquery expressions also gets "subqueries": the renderings of their bodies as a run
// plans them (see body_render.h).
Value render_plan(const Plan& plan, GraphView* graph = nullptr);

// A rendering of `plan` with the figures of its PROFILE run: each node with figures also gets "rows"
// (Integer: the rows its operators handed out) and "time_ms" (Float: the time spent in them less that of
// the operators below it, in milliseconds). Nodes that ran inside another operator get neither.
Value with_figures(Value rendering, const Plan& plan, const ProfileScope& profile);

}  // namespace pelmanor

#pragma once
// The EXPLAIN and PROFILE rendering of a plan: one map per plan node with its operator name, its details
// and the renderings of its inputs. It describes the plan as planned, with no run-time figures.

#include "cypher/planner/plan.h"
#include "cypher/value/value.h"

namespace pelmanor {

// {"operatorType": String, "args": Map, "children": List}, recursively. Never fails.
Value render_plan(const Plan& plan);

}  // namespace pelmanor

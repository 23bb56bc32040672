#pragma once
// A Filter directly over a CartesianProduct becomes a HashJoin when some of its conjuncts are equalities
// between an expression over the left input's names only and one over the right input's names only; the
// other conjuncts stay as one-conjunct filters above the join, in their order.

#include "cypher/planner/plan.h"

namespace pelmanor {

Plan rule_cartesian_to_hash_join(Plan plan);

}  // namespace pelmanor

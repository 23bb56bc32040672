#pragma once
// A Filter directly over a CartesianProduct becomes a HashJoin when some of its conjuncts are equalities
// between an expression over the left input's names only and one over the right input's names only; the
// other conjuncts stay as one-conjunct filters above the join, in their order.

#include "cypher/planner/plan.h"

namespace pelmanor {

Plan rule_cartesian_to_hash_join(Plan plan);

// The same rewrite for plans whose row order must stay the product's (the reading part under a write):
// the product's right input becomes the join's build side and its left input the probe side, so the joined
// rows come in the product's order, left rows outermost, each with its matching right rows in their order.
Plan rule_cartesian_to_ordered_hash_join(Plan plan);

}  // namespace pelmanor

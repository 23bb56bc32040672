#pragma once
// Rewrites of projections and aggregations into operators that carry less intermediate data: a DISTINCT
// projection that reads only the far end of a variable-length expansion becomes the same projection over a
// DistinctExpand (every reachable target once instead of every path), and an aggregation over a product
// with a one-row side aggregates the other side alone.

#include "cypher/planner/plan.h"

namespace pelmanor {

// Every DISTINCT projection of the plan, inner ones first, whose items read exactly one variable x (through
// property accesses and function arguments) over an optional target filter and an optional label check on
// x over a variable-length Expand to x (any minimum; an absent maximum stays unbounded), or over two or more
// stacked single hops of one type list and direction whose relationships avoid only each other. The
// rewrite fires only where the reachable targets are the same for both: no earlier relationships the
// variable-length expansion must avoid, x not bound below, no projection predicate, and a target filter
// that reads only x and the variables of the expansion's input. A keyless aggregation whose aggregates are
// all count(DISTINCT ...) of one such variable is rewritten the same way.
Plan rewrite_projections(Plan plan);

// Switches the DistinctExpand rewrite on or off for the whole process (on by default); the answers are
// the same either way.
void set_distinct_expand_rewrite(bool enabled) noexcept;

// An aggregation keyed only by columns of a one-row side L of a product (a keyless aggregation, or a
// product of them) aggregates the other side R without keys instead: Projection over
// CartesianProduct(L, EagerAggregation(R)). The keyless aggregation also counts R's rows, and a Filter on
// that count keeps an empty R from giving a row where the grouped form gives none.
Plan rule_aggregation_over_product(Plan plan);

}  // namespace pelmanor

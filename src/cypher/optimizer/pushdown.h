#pragma once
// Rules that move filtering towards the leaves: sinking a one-conjunct Filter below expansions and into
// the side of a Cartesian product that binds its names, and rebuilding a chain of single-hop expansions
// from a full node scan so that it starts at a far end that is much more selective.

#include "cypher/planner/plan.h"

namespace pelmanor {

class GraphView;

Plan rule_push_filter_down(Plan plan);

// Reverses the chain under a Filter when the far end's estimate (its label, its own conditions) is under
// half the start scan's. The reversed plan keeps every label check of both ends and every other condition.
Plan rule_filter_over_expand(Plan plan, const GraphView& view);

}  // namespace pelmanor

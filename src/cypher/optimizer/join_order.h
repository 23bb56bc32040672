#pragma once
// Join reordering: every cluster of inputs joined by CartesianProduct nodes, with the conditions of the
// Filters over and inside it, is rebuilt as the cheapest product tree found (by the cost model), each
// condition placed directly above the lowest join that binds all of its names. Up to 8 inputs and 64
// conditions the search is exhaustive over subsets; beyond that it is greedy.

#include <vector>

#include "cypher/planner/plan.h"

namespace pelmanor {

class GraphView;

inline constexpr std::size_t kMaxExhaustiveJoinInputs = 8;
inline constexpr std::size_t kMaxExhaustiveJoinConditions = 64;

// Walks down from the root through the row-flow kinds and orders each cluster it meets.
Plan reorder_joins(Plan plan, const GraphView& view);

// Orders the cluster rooted at a CartesianProduct, or at a Filter chain over one.
Plan order_join_inputs(Plan plan, const GraphView& view);

// Appends copies of the cluster's inputs and conditions; answers whether a CartesianProduct was found.
bool collect_join_cluster(const Plan& plan, std::vector<Plan>& inputs, std::vector<Expr>& conditions);

}  // namespace pelmanor

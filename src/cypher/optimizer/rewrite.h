#pragma once
// Bottom-up plan rewriting: one rule applied to every node of a plan tree, children before parents.
//
// A rule takes one node by value and returns the node to put in its place (the same node when it does not
// apply). It never fails. The traversal hands it each node of the input tree exactly once, in post-order
// (a whole first-child subtree before the second child, both before their parent); when the rule sees a
// node, that node's children are already final for the pass, and whatever the rule returns is not handed
// to the rule again.

#include <functional>

#include "cypher/planner/plan.h"

namespace pelmanor {

using RewriteRule = std::function<Plan(Plan)>;

// Rewrites every child plan of every node (both inputs of Union, CartesianProduct and HashJoin, the inner
// plan of OptionalExpand, the bodies of ForEach, CallSubquery and CallInTransactions), then the node.
Plan transform_plan_up(Plan plan, const RewriteRule& rule);

}  // namespace pelmanor

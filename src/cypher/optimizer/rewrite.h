#pragma once
// Bottom-up plan rewriting: one rule applied to every node of a plan tree, children before parents.
//
// A rule takes one node by value and returns the node to put in its place (the same node when it does not
// apply). It never fails. The traversal hands it each node of the input tree exactly once, in post-order
// (a whole first-child subtree before the second child, both before their parent); when the rule sees a
// node, that node's children are already final for the pass, and whatever the rule returns is not handed
// to the rule again.
//
// A rule that can only change nodes of some kinds names them: the walk then hands it only nodes of those
// kinds and leaves every other node where it stands, unmoved.

#include <cstdint>
#include <functional>
#include <initializer_list>

#include "cypher/planner/plan.h"

namespace pelmanor {

using RewriteRule = std::function<Plan(Plan)>;

// A set of plan kinds, one bit per kind.
using PlanKindMask = std::uint64_t;
static_assert(kPlanKindCount <= 64);
inline constexpr PlanKindMask kAllPlanKinds = ~PlanKindMask{0};

constexpr PlanKindMask plan_kind_mask(std::initializer_list<PlanKind> kinds) {
    PlanKindMask mask = 0;
    for (PlanKind k : kinds) mask |= PlanKindMask{1} << static_cast<unsigned>(k);
    return mask;
}

// The kinds of the three Expand shapes.
inline constexpr PlanKindMask kExpandKinds =
    plan_kind_mask({PlanKind::ExpandAll, PlanKind::ExpandInto, PlanKind::ExpandBoth});

// Rewrites every child plan of every node (both inputs of Union, CartesianProduct and HashJoin, the inner
// plan of OptionalExpand, the bodies of ForEach, CallSubquery and CallInTransactions), then the node; the
// rule sees only the nodes whose kind is in `triggers`.
Plan transform_plan_up(Plan plan, const RewriteRule& rule, PlanKindMask triggers = kAllPlanKinds);

// The kinds of the nodes of the tree.
PlanKindMask plan_kinds_present(const Plan& plan);

}  // namespace pelmanor

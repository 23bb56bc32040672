#include "cypher/optimizer/rewrite.h"

#include <utility>
#include <vector>

namespace pelmanor {

namespace {

std::size_t child_count(Plan& node) {
    std::size_t n = 0;
    node.for_each_child([&](PlanBox&) { ++n; });
    return n;
}

PlanBox& child_slot(Plan& node, std::size_t index) {
    PlanBox* found = nullptr;
    std::size_t at = 0;
    node.for_each_child([&](PlanBox& slot) {
        if (at++ == index) found = &slot;
    });
    return *found;
}

}  // namespace

// Walks with a stack of its own rather than the call stack, as a plan may be as deep as planning allows
// (a union of thousands of arms nests that deep). Each node is rewritten where it stands: its children
// live in boxes of their own, so the pointers to them stay good while the rule takes their parent.
Plan transform_plan_up(Plan plan, const RewriteRule& rule) {
    struct Pending {
        Plan* node = nullptr;
        std::size_t children = 0;
        std::size_t next = 0;  // the first child not yet rewritten
    };
    std::vector<Pending> stack;
    stack.push_back(Pending{&plan, child_count(plan), 0});
    while (!stack.empty()) {
        Pending& top = stack.back();
        if (top.next < top.children) {
            Plan* child = &*child_slot(*top.node, top.next++);
            stack.push_back(Pending{child, child_count(*child), 0});
            continue;
        }
        Plan* node = top.node;
        stack.pop_back();
        *node = rule(std::move(*node));
    }
    return plan;
}

}  // namespace pelmanor

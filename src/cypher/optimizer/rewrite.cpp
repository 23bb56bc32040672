#include "cypher/optimizer/rewrite.h"

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

namespace pelmanor {

// Walks with a stack of its own rather than the call stack, as a plan may be as deep as planning allows
// (a union of thousands of arms nests that deep). A node is first met on the way down, when its children
// go on the stack above it (the first child on top, so its whole subtree ends before the next child
// starts), and met again once they are done. Each node is rewritten where it stands: its children live in
// boxes of their own, so the pointers to them stay good while the rule takes their parent.
Plan transform_plan_up(Plan plan, const RewriteRule& rule, PlanKindMask triggers) {
    struct Pending {
        Plan* node = nullptr;
        bool children_done = false;
    };
    std::vector<Pending> stack;
    stack.push_back(Pending{&plan, false});
    while (!stack.empty()) {
        Pending& top = stack.back();
        Plan* node = top.node;
        if (!top.children_done) {
            top.children_done = true;
            std::array<Plan*, 4> children{};
            std::size_t count = 0;
            node->for_each_child([&](PlanBox& slot) { children[count++] = &*slot; });
            while (count > 0) stack.push_back(Pending{children[--count], false});
            continue;
        }
        stack.pop_back();
        const PlanKindMask kind = PlanKindMask{1} << static_cast<unsigned>(node->kind());
        if ((triggers & kind) != 0) *node = rule(std::move(*node));
    }
    return plan;
}

PlanKindMask plan_kinds_present(const Plan& plan) {
    PlanKindMask present = 0;
    std::vector<const Plan*> stack{&plan};
    while (!stack.empty()) {
        const Plan* node = stack.back();
        stack.pop_back();
        present |= PlanKindMask{1} << static_cast<unsigned>(node->kind());
        node->for_each_child([&](const PlanBox& slot) { stack.push_back(slot.get()); });
    }
    return present;
}

}  // namespace pelmanor

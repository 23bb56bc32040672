#include "cypher/optimizer/rewrite.h"

#include <utility>

namespace pelmanor {

Plan transform_plan_up(Plan plan, const RewriteRule& rule) {
    plan.for_each_child([&](PlanBox& slot) { *slot = transform_plan_up(take_child(slot), rule); });
    return rule(std::move(plan));
}

}  // namespace pelmanor

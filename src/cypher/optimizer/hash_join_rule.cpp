/*
 * Turns equalities between the two sides of a filtered product into hash join keys. Both public
 * rules run the same helper, which splits the predicate, sorts its conjuncts into key pairs and
 * leftovers, and rebuilds the plan from the bottom up. They differ only in which input is handed
 * to the join first.
 */
#include "cypher/optimizer/hash_join_rule.h"

#include <utility>
#include <vector>

#include "cypher/optimizer/filter_rules.h"
#include "cypher/planner/names.h"
#include "cypher/planner/plan_vars.h"

namespace pelmanor {

namespace {

Plan cartesian_to_hash_join(Plan plan, bool keep_product_order) {
    auto* f = plan.as<Plan::Filter>();
    if (f == nullptr || !f->input->is<Plan::CartesianProduct>()) return plan;
    auto& product = *f->input->as<Plan::CartesianProduct>();
    // Each side's names are gathered before take_child empties the product further down.
    NameSet left_vars;
    NameSet right_vars;
    plan_output_variables(*product.left, left_vars);
    plan_output_variables(*product.right, right_vars);

    std::vector<Expr> conjuncts;
    collect_conjuncts(std::move(f->predicate), conjuncts);
    std::vector<Expr> left_keys;
    std::vector<Expr> right_keys;
    std::vector<Expr> residual;
    for (Expr& c : conjuncts) {
        auto* cmp = c.as<Expr::Comparison>();
        // A chained comparison such as a.x = b.y = 3 has two links and stays a filter.
        if (cmp != nullptr && cmp->chain.size() == 1 && cmp->chain.front().first == ComparisonKind::Eq) {
            Expr& a = *cmp->first;
            Expr& b = cmp->chain.front().second;
            NameSet va;
            NameSet vb;
            collect_expr_variables(a, va);
            collect_expr_variables(b, vb);
            // An empty set is a subset of any set, so without this test the constant in a.x = 5
            // would pass as a key of the other side.
            if (!va.empty() && !vb.empty()) {
                if (va.is_subset(left_vars) && vb.is_subset(right_vars)) {
                    left_keys.push_back(std::move(a));
                    right_keys.push_back(std::move(b));
                    continue;
                }
                // Equalities written the other way round are swapped, so b.y = a.x still puts a.x
                // in left_keys. The two key vectors must stay in step, entry i of one matching
                // entry i of the other.
                if (va.is_subset(right_vars) && vb.is_subset(left_vars)) {
                    left_keys.push_back(std::move(b));
                    right_keys.push_back(std::move(a));
                    continue;
                }
            }
        }
        residual.push_back(std::move(c));
    }

    Plan left = take_child(product.left);
    Plan right = take_child(product.right);
    // Without a key pair the product is rebuilt, since its inputs and the predicate have already
    // been moved out. The join takes its build side first, so keeping the product's order means
    // swapping the inputs and their keys together.
    Plan result = left_keys.empty() ? Plan(Plan::CartesianProduct{std::move(left), std::move(right)})
                  : keep_product_order
                      ? Plan(Plan::HashJoin{std::move(right_keys), std::move(left_keys), std::move(right),
                                            std::move(left)})
                      : Plan(Plan::HashJoin{std::move(left_keys), std::move(right_keys), std::move(left),
                                            std::move(right)});
    // The first leftover conjunct lands directly above the join and the last one on top.
    for (Expr& c : residual) result = Plan::Filter{std::move(c), std::move(result)};
    return result;
}

}  // namespace

Plan rule_cartesian_to_hash_join(Plan plan) {
    return cartesian_to_hash_join(std::move(plan), false);
}

Plan rule_cartesian_to_ordered_hash_join(Plan plan) {
    return cartesian_to_hash_join(std::move(plan), true);
}

}  // namespace pelmanor

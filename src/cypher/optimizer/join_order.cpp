/*
 * Rebuilds a plan so that inputs joined by products are multiplied in a cheaper order. A recursive
 * descent finds the topmost product or filter chain over one, flattens it into a list of inputs
 * and conditions, reorders inside each input, and then builds a new tree by subset search or
 * greedily. Both searches share the flattened cluster, and both put conditions that never became
 * ready on top of the result, so no predicate is lost. The variable sets must be computed after
 * the inputs are reordered and before either search runs, since they decide when a condition can
 * be placed.
 */
#include "cypher/optimizer/join_order.h"

#include <bit>
#include <cstdint>
#include <limits>
#include <utility>

#include "cypher/optimizer/cost_model.h"
#include "cypher/planner/names.h"
#include "cypher/planner/plan_vars.h"

namespace pelmanor {

namespace {

// The flattened join. input_vars runs parallel to inputs and condition_vars to conditions, so the
// same index must refer to the same item in both.
struct Cluster {
    std::vector<Plan> inputs;
    std::vector<Expr> conditions;
    std::vector<NameSet> input_vars;
    std::vector<NameSet> condition_vars;
    // Exhaustive search only: per condition, for each of its names the mask of the inputs that bind it
    // (0 for a name no input binds, which keeps the condition from ever being ready).
    std::vector<std::vector<std::uint64_t>> condition_name_masks;
};

// A name bound by inputs 0 and 2 gets the mask 0b101, and any one of those inputs is enough to
// satisfy it. One bit per input means the input count must stay below 64.
void compute_name_masks(Cluster& c) {
    for (const NameSet& names : c.condition_vars) {
        std::vector<std::uint64_t> masks;
        for (const auto& name : names) {
            std::uint64_t m = 0;
            for (std::size_t i = 0; i < c.inputs.size(); ++i)
                if (c.input_vars[i].contains(name)) m |= std::uint64_t{1} << i;
            masks.push_back(m);
        }
        c.condition_name_masks.push_back(std::move(masks));
    }
}

// Whether the inputs of the subset bind every name of condition j (a condition without names is ready).
bool ready_for(const Cluster& c, std::size_t j, std::uint64_t subset) {
    for (std::uint64_t m : c.condition_name_masks[j])
        if ((m & subset) == 0) return false;
    return true;
}

// Places every condition not yet applied whose names the subset binds, in condition order, the first
// innermost. Answers the new applied mask and how many filters were put on top.
std::uint64_t build_join_tree(Plan& plan, std::uint64_t subset, const Cluster& c, std::uint64_t applied,
                              std::size_t& placed) {
    placed = 0;
    for (std::size_t j = 0; j < c.conditions.size(); ++j) {
        // Conditions already inside one of the joined subtrees are skipped, otherwise the same
        // filter would be evaluated again at every higher join.
        if ((applied >> j) & 1U) continue;
        if (!ready_for(c, j, subset)) continue;
        plan = Plan::Filter{c.conditions[j], std::move(plan)};
        applied |= std::uint64_t{1} << j;
        ++placed;
    }
    return applied;
}

// Best plan found for one subset of the inputs. The bits in applied cover every condition placed
// anywhere inside the plan, not just those at its root.
struct Entry {
    bool present = false;
    Plan plan;
    double cost = 0.0;
    std::uint64_t applied = 0;
};

Plan place_leftovers(Plan plan, const Cluster& c, const std::vector<bool>& applied) {
    for (std::size_t j = 0; j < c.conditions.size(); ++j) {
        if (!applied[j]) plan = Plan::Filter{c.conditions[j], std::move(plan)};
    }
    return plan;
}

// Candidates are scored in place: the two cheapest subtrees are moved into a product, the ready
// conditions put on top, the tree is costed, and the subtrees are moved back. Only a candidate that
// becomes the best so far is copied.
Plan exhaustive_search(Cluster& c, const GraphView& view) {
    compute_name_masks(c);
    const std::size_t n = c.inputs.size();
    // With 3 inputs full is 0b111, so the table has 8 slots indexed by subset mask; slot 0, the
    // empty subset, is not used.
    const std::uint64_t full = (std::uint64_t{1} << n) - 1;
    std::vector<Entry> table(full + 1);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        Entry& e = table[bit];
        e.plan = plan_clone(c.inputs[i]);
        std::size_t placed = 0;
        // Conditions that need a single input are placed here, before any product, so the cost of
        // the input already reflects them.
        e.applied = build_join_tree(e.plan, bit, c, 0, placed);
        e.cost = join_cost(e.plan, view).cost;
        e.present = true;
    }
    // Going by subset size guarantees that both halves of a split are final before a larger subset
    // reads them.
    for (std::size_t size = 2; size <= n; ++size) {
        for (std::uint64_t mask = 1; mask <= full; ++mask) {
            if (static_cast<std::size_t>(std::popcount(mask)) != size) continue;
            Entry best;
            // Steps through the proper non-empty submasks of mask in descending order.
            for (std::uint64_t sub = (mask - 1) & mask; sub != 0; sub = (sub - 1) & mask) {
                const std::uint64_t other = mask ^ sub;
                // Each split appears twice with its halves swapped; only the one with the smaller
                // mask on the left is costed. For mask 0b111 the kept values of sub are 0b011,
                // 0b010 and 0b001.
                if (sub > other) continue;
                Entry& l = table[sub];
                Entry& r = table[other];
                if (!l.present || !r.present) continue;
                Plan candidate = Plan::CartesianProduct{std::move(l.plan), std::move(r.plan)};
                std::size_t placed = 0;
                const std::uint64_t applied =
                    build_join_tree(candidate, mask, c, l.applied | r.applied, placed);
                const double cost = join_cost(candidate, view).cost;
                // Strictly cheaper wins; the first candidate wins ties and a NaN comparison keeps the best.
                if (!best.present || cost < best.cost) {
                    best.plan = plan_clone(candidate);
                    best.cost = cost;
                    best.applied = applied;
                    best.present = true;
                }
                Plan* product = &candidate;
                // Exactly placed filters sit above the product, so stepping through that many
                // reaches it. The halves must go back into the table because later splits and
                // larger subsets use them again.
                for (std::size_t k = 0; k < placed; ++k) product = product->as<Plan::Filter>()->input.get();
                auto& cp = *product->as<Plan::CartesianProduct>();
                l.plan = take_child(cp.left);
                r.plan = take_child(cp.right);
            }
            if (!best.present) continue;
            Entry& slot = table[mask];
            if (!slot.present || best.cost < slot.cost) slot = std::move(best);
        }
    }
    Entry& result = table[full];
    std::vector<bool> applied(c.conditions.size());
    for (std::size_t j = 0; j < applied.size(); ++j) applied[j] = (result.applied >> j) & 1U;
    return place_leftovers(std::move(result.plan), c, applied);
}

// Grows one left-deep tree: it starts from the cheapest input and at each step multiplies in the
// input that gives the cheapest product. It works on bound names instead of bit masks, so it has
// no limit on inputs or conditions.
Plan greedy_search(const Cluster& c, const GraphView& view) {
    const std::size_t n = c.inputs.size();
    std::vector<bool> used(n, false);
    std::vector<bool> applied(c.conditions.size(), false);
    NameSet bound;
    Plan tree;

    auto place_ready = [&] {
        for (std::size_t j = 0; j < c.conditions.size(); ++j) {
            if (applied[j] || !c.condition_vars[j].is_subset(bound)) continue;
            tree = Plan::Filter{c.conditions[j], std::move(tree)};
            applied[j] = true;
        }
    };
    auto take = [&](std::size_t i, Plan plan) {
        used[i] = true;
        tree = std::move(plan);
        for (const auto& name : c.input_vars[i]) bound.insert(name);
        place_ready();
    };

    std::size_t first = 0;
    // If no cost is below infinity, first stays 0 and the search still has a starting input.
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < n; ++i) {
        const double cost = join_cost(c.inputs[i], view).cost;
        if (cost < best) {
            best = cost;
            first = i;
        }
    }
    take(first, c.inputs[first]);
    for (std::size_t step = 1; step < n; ++step) {
        std::optional<std::size_t> pick;
        std::optional<Plan> pick_plan;
        double pick_cost = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < n; ++i) {
            if (used[i]) continue;
            // The tree is cloned because each remaining input is tried against it. The cost
            // includes filters placed in earlier steps but not those this input would make ready,
            // which are added only after the pick.
            Plan candidate = Plan::CartesianProduct{plan_clone(tree), plan_clone(c.inputs[i])};
            const double cost = join_cost(candidate, view).cost;
            // Testing for an empty pick accepts the first unused input even at an infinite or NaN
            // cost, so the dereference after the loop is valid.
            if (!pick || cost < pick_cost) {
                pick = i;
                pick_cost = cost;
                pick_plan = std::move(candidate);
            }
        }
        take(*pick, std::move(*pick_plan));
    }
    return place_leftovers(std::move(tree), c, applied);
}

// The predicate joins the cluster only if a product lies below. Otherwise whatever the descent
// appended is rolled back and the whole filter becomes one input, so Filter(a, Filter(b, scan))
// stays a single input with both predicates in place.
bool collect_filter(const Plan::Filter& f, std::vector<Plan>& inputs, std::vector<Expr>& conditions,
                    const Plan& whole) {
    const std::size_t n_inputs = inputs.size();
    const std::size_t n_conditions = conditions.size();
    if (collect_join_cluster(*f.input, inputs, conditions)) {
        conditions.push_back(f.predicate);
        return true;
    }
    inputs.erase(inputs.begin() + static_cast<std::ptrdiff_t>(n_inputs), inputs.end());
    conditions.erase(conditions.begin() + static_cast<std::ptrdiff_t>(n_conditions), conditions.end());
    inputs.push_back(whole);
    return false;
}

Plan reorder_child(PlanBox& slot, const GraphView& view) { return reorder_joins(take_child(slot), view); }

}  // namespace

bool collect_join_cluster(const Plan& plan, std::vector<Plan>& inputs, std::vector<Expr>& conditions) {
    if (const auto* f = plan.as<Plan::Filter>()) return collect_filter(*f, inputs, conditions, plan);
    const auto* cp = plan.as<Plan::CartesianProduct>();
    if (cp == nullptr) {
        inputs.push_back(plan);
        return false;
    }
    // Left children are handled by recursion and the right spine by this loop. For A x (B x C) the
    // inputs come out as A, B, C.
    while (true) {
        collect_join_cluster(*cp->left, inputs, conditions);
        const Plan& right = *cp->right;
        if (const auto* next = right.as<Plan::CartesianProduct>()) {
            cp = next;
            continue;
        }
        if (const auto* f = right.as<Plan::Filter>()) {
            collect_filter(*f, inputs, conditions, right);
            return true;
        }
        inputs.push_back(right);
        return true;
    }
}

Plan order_join_inputs(Plan plan, const GraphView& view) {
    Cluster c;
    // Collecting only copies, so the original plan is still intact to return when there is nothing
    // to order.
    if (!collect_join_cluster(plan, c.inputs, c.conditions) || c.inputs.size() < 2) return plan;
    for (Plan& input : c.inputs) {
        // An input is never itself a product or a filter chain over one, so this recursion always
        // moves to a smaller plan.
        input = reorder_joins(std::move(input), view);
        NameSet vars;
        plan_output_variables(input, vars);
        c.input_vars.push_back(std::move(vars));
    }
    for (const Expr& cond : c.conditions) {
        NameSet vars;
        collect_expr_variables(cond, vars);
        c.condition_vars.push_back(std::move(vars));
    }
    // The condition limit matches the 64 bits of the applied mask, and the input limit keeps the
    // subset table at 256 entries or fewer.
    if (c.inputs.size() <= kMaxExhaustiveJoinInputs && c.conditions.size() <= kMaxExhaustiveJoinConditions) {
        return exhaustive_search(c, view);
    }
    return greedy_search(c, view);
}

Plan reorder_joins(Plan plan, const GraphView& view) {
    switch (plan.kind()) {
        case PlanKind::CartesianProduct:
            return order_join_inputs(std::move(plan), view);
        case PlanKind::Filter: {
            // Looks through the whole filter chain first, so that all its predicates enter the
            // cluster together. With no product at the bottom, only this filter is stepped over
            // and the recursion deals with the next.
            const Plan* below = plan.as<Plan::Filter>()->input.get();
            while (const auto* f = below->as<Plan::Filter>()) below = f->input.get();
            if (below->is<Plan::CartesianProduct>()) return order_join_inputs(std::move(plan), view);
            auto& f = *plan.as<Plan::Filter>();
            *f.input = reorder_child(f.input, view);
            return plan;
        }
        case PlanKind::ExpandAll:
        case PlanKind::ExpandInto:
        case PlanKind::ExpandBoth:
        case PlanKind::DistinctExpand:
        case PlanKind::Projection:
        case PlanKind::Sort:
        case PlanKind::Limit:
        case PlanKind::Skip:
        case PlanKind::EagerAggregation: {
            PlanBox& slot = *plan.input_slot();
            *slot = reorder_child(slot, view);
            return plan;
        }
        case PlanKind::Union:
        case PlanKind::OptionalExpand:
        case PlanKind::HashJoin:
            plan.for_each_child([&](PlanBox& slot) { *slot = reorder_child(slot, view); });
            return plan;
        // Other kinds are returned as they are, and clusters below them are not reordered.
        default:
            return plan;
    }
}

}  // namespace pelmanor

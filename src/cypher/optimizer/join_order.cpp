#include "cypher/optimizer/join_order.h"

#include <absl/container/flat_hash_map.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <utility>

#include "cypher/optimizer/cost_model.h"
#include "cypher/planner/names.h"
#include "cypher/planner/plan_vars.h"

namespace pelmanor {

namespace {

struct Cluster {
    std::vector<Plan> inputs;
    std::vector<Expr> conditions;
    std::vector<NameSet> input_vars;
    std::vector<NameSet> condition_vars;
};

// The union of the variable sets of the inputs in the mask.
NameSet bound_by(const Cluster& c, std::uint64_t mask) {
    NameSet out;
    for (std::size_t i = 0; i < c.inputs.size(); ++i) {
        if ((mask >> i) & 1U) {
            for (const auto& n : c.input_vars[i]) out.insert(n);
        }
    }
    return out;
}

// Places every condition not yet applied whose names the subset binds, in condition order.
std::pair<Plan, std::uint64_t> build_join_tree(Plan plan, std::uint64_t subset, const Cluster& c,
                                               std::uint64_t applied) {
    const NameSet bound = bound_by(c, subset);
    for (std::size_t j = 0; j < c.conditions.size(); ++j) {
        if ((applied >> j) & 1U) continue;
        if (!c.condition_vars[j].is_subset(bound)) continue;
        plan = Plan::Filter{c.conditions[j], std::move(plan)};
        applied |= std::uint64_t{1} << j;
    }
    return {std::move(plan), applied};
}

struct Entry {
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

Plan exhaustive_search(const Cluster& c, const GraphView& view) {
    const std::size_t n = c.inputs.size();
    const std::uint64_t full = (std::uint64_t{1} << n) - 1;
    absl::flat_hash_map<std::uint64_t, Entry> table;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        auto [plan, applied] = build_join_tree(c.inputs[i], bit, c, 0);
        const double cost = join_cost(plan, view).cost;
        table[bit] = Entry{std::move(plan), cost, applied};
    }
    for (std::size_t size = 2; size <= n; ++size) {
        for (std::uint64_t mask = 1; mask <= full; ++mask) {
            if (static_cast<std::size_t>(std::popcount(mask)) != size) continue;
            std::optional<Entry> best;
            for (std::uint64_t sub = (mask - 1) & mask; sub != 0; sub = (sub - 1) & mask) {
                const std::uint64_t other = mask ^ sub;
                if (sub > other) continue;
                auto l = table.find(sub);
                auto r = table.find(other);
                if (l == table.end() || r == table.end()) continue;
                Plan product = Plan::CartesianProduct{plan_clone(l->second.plan), plan_clone(r->second.plan)};
                auto [plan, applied] = build_join_tree(std::move(product), mask, c,
                                                       l->second.applied | r->second.applied);
                const double cost = join_cost(plan, view).cost;
                // Strictly cheaper wins; the first candidate wins ties and a NaN comparison keeps the best.
                if (!best || cost < best->cost) best = Entry{std::move(plan), cost, applied};
            }
            if (!best) continue;
            auto it = table.find(mask);
            if (it == table.end()) {
                table.emplace(mask, std::move(*best));
            } else if (best->cost < it->second.cost) {
                it->second = std::move(*best);
            }
        }
    }
    Entry& result = table.at(full);
    std::vector<bool> applied(c.conditions.size());
    for (std::size_t j = 0; j < applied.size(); ++j) applied[j] = (result.applied >> j) & 1U;
    return place_leftovers(std::move(result.plan), c, applied);
}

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
            Plan candidate = Plan::CartesianProduct{plan_clone(tree), plan_clone(c.inputs[i])};
            const double cost = join_cost(candidate, view).cost;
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
    if (!collect_join_cluster(plan, c.inputs, c.conditions) || c.inputs.size() < 2) return plan;
    for (Plan& input : c.inputs) {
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
        default:
            return plan;
    }
}

}  // namespace pelmanor

#include "cypher/optimizer/pushdown.h"

#include <algorithm>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cypher/optimizer/cost_model.h"
#include "cypher/optimizer/filter_rules.h"
#include "cypher/planner/names.h"
#include "cypher/planner/plan_vars.h"

namespace pelmanor {

namespace {

NameSet expr_names(const Expr& e) {
    NameSet s;
    collect_expr_variables(e, s);
    return s;
}

NameSet plan_names(const Plan& p) {
    NameSet s;
    plan_output_variables(p, s);
    return s;
}

struct Hop {
    std::string from;
    std::string rel;
    std::string to;
    std::vector<std::string> types;
    RelNames earlier;
};

bool is_single_hop(const Plan& p, Direction dir) {
    const auto* e = p.as<Plan::Expand>();
    return e != nullptr && e->direction == dir && !e->range;
}

// Clones of the conjuncts of the directly stacked Filters from `node` down, top first; returns the first
// node that is not a Filter.
const Plan* collect_filter_run(const Plan* node, std::vector<Expr>& out) {
    while (const auto* f = node->as<Plan::Filter>()) {
        collect_conjuncts(f->predicate, out);
        node = f->input.get();
    }
    return node;
}

void push_unique(std::vector<std::string>& labels, std::string_view label) {
    for (const auto& l : labels)
        if (l == label) return;
    labels.emplace_back(label);
}

// Whether the predicate is `v IS NOT NULL` for a variable that a node scan at the bottom of the filters
// under it binds: the scan never binds a Null, so the test always passes.
bool scanned_not_null(const Expr& predicate, const Plan& input) {
    const auto* test = predicate.as<Expr::IsNotNull>();
    const auto* variable = test != nullptr ? test->operand->as<Expr::Variable>() : nullptr;
    if (variable == nullptr) return false;
    const Plan* node = &input;
    while (const auto* below = node->as<Plan::Filter>()) node = below->input.get();
    const auto* scan = node->as<Plan::AllNodesScan>();
    return scan != nullptr && scan->variable == variable->name;
}

// Whether a filter over `node` reading `names` would sink below it: past an expansion whose input binds
// them all, into a side of a product that binds them all, or past a run of filters down to one of those.
bool sinks_below(const Plan& node, const NameSet& names) {
    if (const auto* f = node.as<Plan::Filter>()) return sinks_below(*f->input, names);
    if (const auto* e = node.as<Plan::Expand>()) return names.is_subset(plan_names(*e->input));
    if (const auto* cp = node.as<Plan::CartesianProduct>())
        return names.is_subset(plan_names(*cp->left)) || names.is_subset(plan_names(*cp->right));
    return false;
}

}  // namespace

Plan rule_push_filter_down(Plan plan) {
    auto* f = plan.as<Plan::Filter>();
    if (f == nullptr) return plan;
    if (scanned_not_null(f->predicate, *f->input)) return take_child(f->input);
    const NameSet names = expr_names(f->predicate);
    // A filter stuck over another one (a label test of the expansion's new node, say) passes it when it can
    // sink further: a condition on the start node is then tested before the expansion, not on each of its
    // rows.
    if (f->input->as<Plan::Filter>() != nullptr && sinks_below(*f->input, names)) {
        Expr predicate = std::move(f->predicate);
        Plan over = take_child(f->input);
        auto& inner = *over.as<Plan::Filter>();
        *inner.input = rule_push_filter_down(Plan::Filter{std::move(predicate), take_child(inner.input)});
        return over;
    }
    if (auto* e = f->input->as<Plan::Expand>()) {
        if (!names.is_subset(plan_names(*e->input))) return plan;
        Plan expand = take_child(f->input);
        auto& ex = *expand.as<Plan::Expand>();
        *ex.input = rule_push_filter_down(Plan::Filter{std::move(f->predicate), take_child(ex.input)});
        return expand;
    }
    if (auto* cp = f->input->as<Plan::CartesianProduct>()) {
        PlanBox* side = nullptr;
        if (names.is_subset(plan_names(*cp->left))) {
            side = &cp->left;
        } else if (names.is_subset(plan_names(*cp->right))) {
            side = &cp->right;
        } else {
            return plan;
        }
        Expr predicate = std::move(f->predicate);
        Plan product = take_child(f->input);
        auto& p = *product.as<Plan::CartesianProduct>();
        PlanBox& slot = side == &cp->left ? p.left : p.right;
        *slot = rule_push_filter_down(Plan::Filter{std::move(predicate), take_child(slot)});
        return product;
    }
    return plan;
}

Plan rule_filter_over_expand(Plan plan, const GraphView& view) {
    if (!plan.is<Plan::Filter>()) return plan;
    std::vector<Expr> conjuncts;
    const Plan* node = collect_filter_run(&plan, conjuncts);
    const auto* top = node->as<Plan::Expand>();
    if (top == nullptr || top->range || top->direction == Direction::Both) return plan;
    const Direction dir = top->direction;

    std::vector<Hop> hops;
    while (is_single_hop(*node, dir)) {
        const auto& e = *node->as<Plan::Expand>();
        if (!hops.empty() && e.to != hops.back().from) break;
        hops.push_back({e.from, e.rel, e.to, e.types, e.earlier_rels});
        node = e.input.get();
    }
    std::vector<Expr> below;
    node = collect_filter_run(node, below);
    const auto* scan = node->as<Plan::AllNodesScan>();
    if (scan == nullptr || scan->variable != hops.back().from) return plan;
    const std::string start = scan->variable;
    const std::string end = hops.front().to;

    // Every node and relationship of the chain is a name of its own, and the uniqueness each hop keeps
    // only refers to relationships of the chain; otherwise the chain is left alone.
    NameSet chain_nodes;
    NameSet chain_rels;
    chain_nodes.insert(start);
    for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
        if (it->rel.empty() || chain_rels.insert(it->rel) || chain_nodes.insert(it->to)) return plan;
    }
    for (const Hop& h : hops)
        for (const auto& r : h.earlier)
            if (!chain_rels.contains(r)) return plan;

    std::vector<std::string> end_labels;    // the last one found is scanned, the rest are re-checked
    std::vector<std::string> start_labels;  // every start label is re-checked after the walk
    if (scan->label) start_labels.push_back(*scan->label);
    std::vector<Expr> end_conjuncts;
    std::vector<Expr> other;
    for (Expr& c : conjuncts) {
        if (auto l = label_check_label(c, end)) {
            push_unique(end_labels, *l);
            continue;
        }
        if (auto l = label_check_label(c, start)) {
            push_unique(start_labels, *l);
            continue;
        }
        const NameSet names = expr_names(c);
        bool only_end = true;
        for (const auto& n : names) only_end = only_end && n == end;
        (only_end ? end_conjuncts : other).push_back(std::move(c));
    }
    if (end_conjuncts.empty() && end_labels.empty()) return plan;

    std::optional<std::string> scan_label;
    if (!end_labels.empty()) scan_label = end_labels.back();
    const double f_start = estimate_cardinality(Plan(Plan::AllNodesScan{start, scan->label}), view);
    const double f_end = estimate_cardinality(Plan(Plan::AllNodesScan{end, scan_label}), view);
    double s = 1.0;
    for (const Expr& c : end_conjuncts) s *= estimate_selectivity(c);
    if (!(f_end * s < 0.5 * f_start)) return plan;

    Plan result = Plan::AllNodesScan{end, scan_label};
    for (std::size_t i = 0; i + 1 < end_labels.size(); ++i) {
        result = Plan::Filter{has_label_predicate(end, end_labels[i]), std::move(result)};
    }
    for (Expr& c : end_conjuncts) result = Plan::Filter{std::move(c), std::move(result)};
    const Direction reversed = dir == Direction::Outgoing ? Direction::Incoming : Direction::Outgoing;
    // Walked the other way, each hop avoids the relationships already walked that it had to differ from
    // before: a pair kept apart stays apart, and hops of different MATCH clauses may still share one.
    auto kept_apart = [&](const Hop& a, const Hop& b) {
        return std::find(a.earlier.begin(), a.earlier.end(), b.rel) != a.earlier.end() ||
               std::find(b.earlier.begin(), b.earlier.end(), a.rel) != b.earlier.end();
    };
    for (std::size_t i = 0; i < hops.size(); ++i) {
        std::vector<std::string> avoided;
        for (std::size_t j = 0; j < i; ++j)
            if (kept_apart(hops[i], hops[j])) avoided.push_back(hops[j].rel);
        const Hop& h = hops[i];
        result = Plan::Expand{reversed, h.to, h.rel, h.from, h.types, std::move(avoided), std::nullopt,
                              std::move(result), std::nullopt};
    }
    for (const auto& l : start_labels) {
        result = Plan::Filter{has_label_predicate(start, l), std::move(result)};
    }
    for (Expr& c : below) result = Plan::Filter{std::move(c), std::move(result)};
    for (Expr& c : other) result = Plan::Filter{std::move(c), std::move(result)};
    return result;
}

}  // namespace pelmanor

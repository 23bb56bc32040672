#include "cypher/optimizer/distinct_rewrite.h"

#include <atomic>
#include <limits>
#include <vector>
#include <optional>
#include <string>
#include <utility>

#include "cypher/optimizer/filter_rules.h"
#include "cypher/optimizer/plan_inspection.h"
#include "cypher/optimizer/rewrite.h"
#include "cypher/planner/names.h"
#include "cypher/planner/plan_vars.h"
#include "cypher/text_case.h"

namespace pelmanor {

namespace {

// The variables an item reads, with property accesses stripped to their base and function calls looked
// through; any other expression gives all its names.
void collect_projection_roots(const Expr& e, NameSet& out) {
    const Expr* base = &e;
    while (const auto* p = base->as<Expr::Property>()) base = p->base.get();
    if (const auto* v = base->as<Expr::Variable>()) {
        out.insert(v->name);
        return;
    }
    if (const auto* call = base->as<Expr::FunctionCall>()) {
        for (const Expr& arg : call->args) collect_projection_roots(arg, out);
        return;
    }
    collect_expr_variables(*base, out);
}

// Whether DISTINCT keeps the same rows of the item whatever order the rows come in: the node itself, its
// id, element id or labels. Equal values of other items can differ in form (2 and 2.0), and which of them
// DISTINCT keeps depends on the order, which the rewrite changes.
bool order_free_item(const Expr& e) {
    if (e.as<Expr::Variable>() != nullptr) return true;
    const auto* call = e.as<Expr::FunctionCall>();
    if (call == nullptr || call->distinct || call->args.size() != 1 || call->args.front().as<Expr::Variable>() == nullptr)
        return false;
    return ascii_iequals(call->name, "id") || ascii_iequals(call->name, "elementId") ||
           ascii_iequals(call->name, "labels");
}

std::optional<std::string> single_root(const Plan::Projection& projection) {
    NameSet roots;
    for (const ProjectionItem& item : projection.columns) collect_projection_roots(item.expr, roots);
    if (roots.size() != 1) return std::nullopt;
    return *roots.begin();
}

std::atomic<bool> g_enabled{true};

// The single hops stacked under `top`, top first: Expand(All) nodes of one type list and direction, each
// starting where the one below ends, whose relationships need only be distinct from each other (the
// lowest avoids no earlier relationship). The nodes between them are bound nowhere else: each hop above
// the lowest expands to a fresh node, or it would be an Expand(Into).
std::vector<Plan::Expand*> stacked_hops(Plan& top) {
    std::vector<Plan::Expand*> hops;
    Plan* node = &top;
    while (node->kind() == PlanKind::ExpandAll || node->kind() == PlanKind::ExpandBoth) {
        auto* e = node->as<Plan::Expand>();
        if (e->range) break;
        if (!hops.empty()) {
            const Plan::Expand& above = *hops.back();
            if (e->to != above.from || e->types != above.types || e->direction != above.direction) break;
        }
        hops.push_back(e);
        node = &*e->input;
    }
    // Each hop must avoid exactly the relationships of the hops below it in the stack.
    while (!hops.empty()) {
        bool fits = true;
        for (std::size_t i = 0; i < hops.size() && fits; ++i) {
            NameSet lower;
            for (std::size_t j = i + 1; j < hops.size(); ++j) lower.insert(hops[j]->rel);
            for (const std::string& r : hops[i]->earlier_rels) fits = fits && lower.contains(r);
            fits = fits && hops[i]->earlier_rels.size() == hops.size() - i - 1;
        }
        if (fits) break;
        hops.pop_back();
    }
    return hops;
}

// The DistinctExpand for the projection's input, or nothing when the shape does not match or the targets
// could differ.
std::optional<Plan> distinct_expand_for(Plan& input, const std::string& x) {
    Plan* node = &input;
    std::optional<Expr> target_filter;
    std::optional<std::string> target_label;
    if (const auto* f = node->as<Plan::Filter>(); f != nullptr && !label_check_label(f->predicate, x)) {
        target_filter = f->predicate;
        node = &*f->input;
    }
    if (const auto* f = node->as<Plan::Filter>()) {
        auto label = label_check_label(f->predicate, x);
        if (!label) return std::nullopt;
        target_label = std::string(*label);
        node = &*f->input;
    }
    auto* e = node->as<Plan::Expand>();
    if (e == nullptr || e->to != x || e->from == x) return std::nullopt;
    std::uint64_t min_hops = 0;
    std::uint64_t max_hops = 0;
    Plan::Expand* bottom = e;
    if (e->range) {
        if (!e->earlier_rels.empty()) return std::nullopt;
        min_hops = e->range->first.value_or(1);
        max_hops = e->range->second ? *e->range->second : std::numeric_limits<std::uint64_t>::max();
    } else {
        auto hops = stacked_hops(*node);
        if (hops.size() < 2) return std::nullopt;
        bottom = hops.back();
        min_hops = max_hops = hops.size();
    }
    NameSet below;
    plan_output_variables(*bottom->input, below);
    if (below.contains(x)) return std::nullopt;
    if (target_filter) {
        NameSet read;
        collect_expr_variables(*target_filter, read);
        below.insert(x);
        if (!read.is_subset(below)) return std::nullopt;
    }
    Plan::DistinctExpand out{bottom->from, x, e->types, std::move(target_label), std::move(target_filter),
                             min_hops, max_hops, e->direction, true, PlanBox(take_child(bottom->input)),
                             !e->range, e->path_mode};
    return Plan(std::move(out));
}

// The one variable that every aggregate of a keyless aggregation reads, when each is count(DISTINCT ...):
// such counts depend only on the set of values of that variable, not on how often or in which order the
// rows bring them.
std::optional<std::string> distinct_count_root(const Plan::EagerAggregation& agg) {
    if (!agg.keys.empty() || agg.aggregations.empty()) return std::nullopt;
    NameSet roots;
    for (const ProjectionItem& item : agg.aggregations) {
        const auto* call = item.expr.as<Expr::FunctionCall>();
        if (call == nullptr || !call->distinct || !ascii_iequals(call->name, "count") || call->args.size() != 1)
            return std::nullopt;
        collect_projection_roots(call->args.front(), roots);
    }
    if (roots.size() != 1) return std::nullopt;
    return *roots.begin();
}

Plan rewrite_one(Plan plan) {
    if (auto* agg = plan.as<Plan::EagerAggregation>()) {
        const auto x = distinct_count_root(*agg);
        if (!x) return plan;
        if (auto replaced = distinct_expand_for(*agg->input, *x)) agg->input = PlanBox(std::move(*replaced));
        return plan;
    }
    auto* projection = plan.as<Plan::Projection>();
    if (projection == nullptr || !projection->distinct || projection->filter) return plan;
    for (const ProjectionItem& item : projection->columns)
        if (!order_free_item(item.expr)) return plan;
    const auto x = single_root(*projection);
    if (!x) return plan;
    auto replaced = distinct_expand_for(*projection->input, *x);
    if (!replaced) return plan;
    projection->input = PlanBox(std::move(*replaced));
    return plan;
}

}  // namespace

void set_distinct_expand_rewrite(bool enabled) noexcept {
    g_enabled.store(enabled, std::memory_order_relaxed);
}

Plan rewrite_projections(Plan plan) {
    if (!g_enabled.load(std::memory_order_relaxed)) return plan;
    return transform_plan_up(std::move(plan), [](Plan p) { return rewrite_one(std::move(p)); },
                             plan_kind_mask({PlanKind::EagerAggregation, PlanKind::Projection}));
}

namespace {

// The column that counts the rows of the aggregated side.
constexpr const char* kProductRowsColumn = "__product_rows";

// The columns of a keyless aggregation, or of a product of keyless aggregations; nothing for other plans.
std::optional<NameSet> keyless_aggregate_columns(const Plan& plan) {
    if (const auto* agg = plan.as<Plan::EagerAggregation>()) {
        if (!agg->keys.empty()) return std::nullopt;
        NameSet columns;
        for (const ProjectionItem& item : agg->aggregations) columns.insert(item_column_name(item));
        return columns;
    }
    if (const auto* product = plan.as<Plan::CartesianProduct>()) {
        auto left = keyless_aggregate_columns(*product->left);
        auto right = keyless_aggregate_columns(*product->right);
        if (!left || !right) return std::nullopt;
        for (const std::string& name : *right) left->insert(name);
        return left;
    }
    return std::nullopt;
}

ProjectionItem column_reference_item(const ProjectionItem& item) {
    const std::string column = item_column_name(item);
    return ProjectionItem{Expr::variable(column), column, item.source_text};
}

}  // namespace

Plan rule_aggregation_over_product(Plan plan) {
    auto* agg = plan.as<Plan::EagerAggregation>();
    if (agg == nullptr || agg->keys.empty()) return plan;
    auto* product = agg->input->as<Plan::CartesianProduct>();
    if (product == nullptr) return plan;
    const auto columns = keyless_aggregate_columns(*product->left);
    if (!columns) return plan;
    for (const ProjectionItem& key : agg->keys) {
        const auto* v = key.expr.as<Expr::Variable>();
        if (v == nullptr || !columns->contains(v->name) || (key.alias && *key.alias != v->name)) return plan;
    }
    for (const ProjectionItem& item : agg->aggregations) {
        NameSet read;
        collect_expr_variables(item.expr, read);
        for (const std::string& name : read)
            if (columns->contains(name)) return plan;
    }
    std::vector<ProjectionItem> items;
    for (const ProjectionItem& key : agg->keys) items.push_back(column_reference_item(key));
    for (const ProjectionItem& item : agg->aggregations) items.push_back(column_reference_item(item));
    std::vector<ProjectionItem> aggregations = std::move(agg->aggregations);
    aggregations.push_back(ProjectionItem{Expr::call("count", {}), std::string(kProductRowsColumn), std::nullopt});
    Plan inner = Plan::EagerAggregation{{}, std::move(aggregations), PlanBox(take_child(product->right))};
    Plan joined = Plan::CartesianProduct{PlanBox(take_child(product->left)), PlanBox(std::move(inner))};
    std::vector<std::pair<ComparisonKind, Expr>> chain;
    chain.emplace_back(ComparisonKind::Gt, Expr::integer(0));
    Expr non_empty = Expr::Comparison{Box<Expr>(Expr::variable(kProductRowsColumn)), std::move(chain)};
    Plan filtered = Plan::Filter{std::move(non_empty), PlanBox(std::move(joined))};
    return Plan::Projection{std::move(items), std::nullopt, false, PlanBox(std::move(filtered))};
}

}  // namespace pelmanor

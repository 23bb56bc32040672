#include "cypher/optimizer/optimizer.h"

#include <array>
#include <utility>
#include <vector>

#include "core/graph/graph_view.h"
#include "cypher/optimizer/cost_model.h"
#include "cypher/optimizer/distinct_rewrite.h"
#include "cypher/optimizer/filter_rules.h"
#include "cypher/optimizer/hash_join_rule.h"
#include "cypher/optimizer/index_rules.h"
#include "cypher/optimizer/join_order.h"
#include "cypher/optimizer/pushdown.h"
#include "cypher/optimizer/scan_fusion.h"
#include "cypher/optimizer/secondary_index_rules.h"
#include "cypher/optimizer/rewrite.h"
#include "cypher/planner/catalog.h"

namespace pelmanor {

namespace {

// What a pass may read: the statement's graph (statistics, counts, index existence) and its catalog.
struct PassContext {
    GraphView& graph;
    const IndexCatalog& catalog;
};

using PassFn = Plan (*)(Plan, const PassContext&, PlanKindMask);

struct Pass {
    const char* name;
    PassFn run;
    // The kinds of node the pass may change: it looks at no other node, and a plan without any of them
    // goes past the pass untouched.
    PlanKindMask triggers = kAllPlanKinds;
};

template <Plan (*Rule)(Plan)>
Plan stateless_pass(Plan plan, const PassContext&, PlanKindMask triggers) {
    return transform_plan_up(std::move(plan), [](Plan p) { return Rule(std::move(p)); }, triggers);
}

template <Plan (*Rule)(Plan, const IndexCatalog&)>
Plan catalog_rule_pass(Plan plan, const PassContext& ctx, PlanKindMask triggers) {
    const IndexCatalog& catalog = ctx.catalog;
    return transform_plan_up(std::move(plan), [&catalog](Plan p) { return Rule(std::move(p), catalog); },
                             triggers);
}

template <Plan (*Rule)(Plan, const GraphView&)>
Plan graph_rule_pass(Plan plan, const PassContext& ctx, PlanKindMask triggers) {
    const GraphView& view = ctx.graph;
    return transform_plan_up(std::move(plan), [&view](Plan p) { return Rule(std::move(p), view); }, triggers);
}

Plan rewrite_projections_pass(Plan plan, const PassContext&, PlanKindMask) {
    return rewrite_projections(std::move(plan));
}

Plan reorder_joins_pass(Plan plan, const PassContext& ctx, PlanKindMask) {
    return reorder_joins(std::move(plan), ctx.graph);
}

constexpr PlanKindMask kFilter = plan_kind_mask({PlanKind::Filter});
constexpr PlanKindMask kFilterOrLimit = plan_kind_mask({PlanKind::Filter, PlanKind::Limit});
constexpr PlanKindMask kProjectionOrLimit = plan_kind_mask({PlanKind::Projection, PlanKind::Limit});
constexpr PlanKindMask kAggregation = plan_kind_mask({PlanKind::EagerAggregation});
constexpr PlanKindMask kProjectionOrAggregation =
    plan_kind_mask({PlanKind::Projection, PlanKind::EagerAggregation});
constexpr PlanKindMask kProduct = plan_kind_mask({PlanKind::CartesianProduct});

// The passes in order.
const std::array<Pass, 26>& pass_table() {
    static const std::array<Pass, 26> table = {{
        {"fold_filter", stateless_pass<rule_fold_filter>, kFilter},
        {"index_seek_equality", catalog_rule_pass<rule_index_seek_equality>, kFilter},
        {"split_filter_conjuncts", stateless_pass<rule_split_filter_conjuncts>, kFilter},
        {"push_filter_down", stateless_pass<rule_push_filter_down>, kFilter},
        {"merge_adjacent_filters", stateless_pass<rule_merge_adjacent_filters>, kFilter},
        {"infer_scan_label", stateless_pass<rule_infer_scan_label>, kFilter},
        {"index_lookup_join", catalog_rule_pass<rule_index_lookup_join>, kFilter},
        {"index_scan_filter", catalog_rule_pass<rule_index_scan_filter>, kFilter},
        {"node_by_id_seek", stateless_pass<rule_node_by_id_seek>, kFilter},
        {"node_by_id_range", stateless_pass<rule_node_by_id_range>, kFilter},
        {"filter_over_expand", graph_rule_pass<rule_filter_over_expand>, kFilter},
        {"reorder_joins", reorder_joins_pass, kProduct},
        {"split_filter_conjuncts", stateless_pass<rule_split_filter_conjuncts>, kFilter},
        {"push_filter_down", stateless_pass<rule_push_filter_down>, kFilter},
        {"merge_adjacent_filters", stateless_pass<rule_merge_adjacent_filters>, kFilter},
        {"node_by_id_seek", stateless_pass<rule_node_by_id_seek>, kFilter},
        {"node_by_id_range", stateless_pass<rule_node_by_id_range>, kFilter},
        {"cartesian_to_hash_join", stateless_pass<rule_cartesian_to_hash_join>, kFilter},
        {"filter_over_expand", graph_rule_pass<rule_filter_over_expand>, kFilter},
        {"index_seek_equality", catalog_rule_pass<rule_index_seek_equality>, kFilter},
        {"point_index", graph_rule_pass<rule_point_index>, kFilterOrLimit},
        {"text_index", graph_rule_pass<rule_text_index>, kFilter},
        {"rewrite_projections", rewrite_projections_pass, kProjectionOrAggregation},
        {"edge_type_scan", stateless_pass<rule_edge_type_scan>, kExpandKinds},
        {"aggregation_over_product", stateless_pass<rule_aggregation_over_product>, kAggregation},
        {"fuse_scan_filter_project", graph_rule_pass<rule_fuse_scan_filter_project>, kProjectionOrLimit},
    }};
    return table;
}

// The reading passes an updating plan's read-only part gets: the first ten of the table.
constexpr std::size_t kUpdatingPathPasses = 10;

Plan run_passes(Plan plan, const PassContext& ctx, std::size_t count) {
    const auto& table = pass_table();
    // The kinds in the plan, taken again after each pass that ran (a pass may bring in new kinds).
    PlanKindMask present = plan_kinds_present(plan);
    for (std::size_t i = 0; i < count && i < table.size(); ++i) {
        const Pass& pass = table[i];
        if ((pass.triggers & present) == 0) continue;
        plan = pass.run(std::move(plan), ctx, pass.triggers);
        present = plan_kinds_present(plan);
    }
    return plan;
}

// An updating plan for the optimizer: one that writes, or one that refreshes statistics (AnalyzeGraph),
// which the executor's write checks do not count.
bool is_writing_kind(PlanKind kind) {
    return plan_kind_writes(kind) || kind == PlanKind::AnalyzeGraph;
}

template <typename Pred>
bool tree_has(const Plan& plan, const Pred& pred) {
    if (pred(plan.kind())) return true;
    bool found = false;
    plan.for_each_child([&](const PlanBox& child) {
        if (!found) found = tree_has(*child, pred);
    });
    return found;
}

// The single-input kinds the updating path walks down through.
bool is_spine_kind(PlanKind kind) {
    switch (kind) {
        case PlanKind::Filter:
        case PlanKind::Limit:
        case PlanKind::Skip:
        case PlanKind::Merge:
        case PlanKind::Projection:
        case PlanKind::Unwind:
        case PlanKind::ForEach:
        case PlanKind::LoadCsv:
        case PlanKind::Sort:
        case PlanKind::SetProperty:
        case PlanKind::Remove:
        case PlanKind::Delete:
        case PlanKind::EagerAggregation:
        case PlanKind::CreateNode:
        case PlanKind::CreateRelationship:
            return true;
        default:
            return false;
    }
}

// True when every write in the tree only changes properties: no node or edge is created, merged or
// deleted and no label is set or removed, so the set of nodes that carry a label stays what it was.
bool writes_keep_labelled_nodes(const Plan& plan) {
    if (plan_kind_writes(plan.kind())) {
        if (const auto* set = plan.as<Plan::SetProperty>()) {
            for (const SetItem& item : set->items) {
                if (std::holds_alternative<SetItem::Label>(item.item)) return false;
            }
        } else if (const auto* remove = plan.as<Plan::Remove>()) {
            for (const RemoveItem& item : remove->items) {
                if (std::holds_alternative<RemoveItem::Label>(item.item)) return false;
            }
        } else {
            return false;
        }
    }
    bool keeps = true;
    plan.for_each_child([&](const PlanBox& child) {
        if (keeps) keeps = writes_keep_labelled_nodes(*child);
    });
    return keeps;
}

Plan optimize_updating(Plan plan, const PassContext& ctx);

// A product under a write: each side is optimized as a plan of its own, and a Filter right above it that
// equates a property of the labelled scan on its right side with a value of the left side becomes an index lookup
// join. The product reads its scanned side once, after the other side's first row, and the filter then
// reads the properties as they are; the lookup join reads the index, kept up to date by every write, for
// every row. The two agree as long as the other side's writes only change properties: the labelled nodes
// stay the same, and each property is read as it stands in both.
Plan optimize_product_under_write(Plan product, std::vector<Plan>& spine, const PassContext& ctx) {
    auto* p = product.as<Plan::CartesianProduct>();
    *p->left = optimize_updating(take_child(p->left), ctx);
    *p->right = optimize_updating(take_child(p->right), ctx);
    if (spine.empty() || spine.back().kind() != PlanKind::Filter) return product;
    // Only the scanned right side may become the looked-up one: the product computes its right side once
    // and only when a left row arrives, so writes on the right would happen a different number of times.
    const auto* scan = p->right->as<Plan::AllNodesScan>();
    if (scan == nullptr || !scan->label || !writes_keep_labelled_nodes(*p->left)) return product;
    Plan filter = std::move(spine.back());
    spine.pop_back();
    *filter.input_slot()->get() = std::move(product);
    return rule_index_lookup_join(std::move(filter), ctx.catalog);
}

// Walks down the chain of writing single-input nodes, optimizes the first subtree that does not write by
// the reading passes, and puts the chain back together. A product is optimized side by side (above); a
// node of any other kind that writes stops the walk and keeps its subtree exactly as planned.
Plan optimize_updating(Plan plan, const PassContext& ctx) {
    std::vector<Plan> spine;
    Plan current = std::move(plan);
    while (true) {
        if (!plan_has_writes(current)) {
            current = run_passes(std::move(current), ctx, kUpdatingPathPasses);
            // Products are not reordered under a write, but an equality between their inputs still joins
            // by hash, in the product's row order: a product of every input row with every scanned node
            // filtered afterwards would hold them all at once.
            current = transform_plan_up(std::move(current), rule_cartesian_to_ordered_hash_join, kFilter);
            break;
        }
        if (!is_spine_kind(current.kind())) {
            if (current.kind() == PlanKind::CartesianProduct) {
                current = optimize_product_under_write(std::move(current), spine, ctx);
            }
            break;
        }
        PlanBox* slot = current.input_slot();
        Plan below = take_child(*slot);
        spine.push_back(std::move(current));
        current = std::move(below);
    }
    while (!spine.empty()) {
        Plan node = std::move(spine.back());
        spine.pop_back();
        *node.input_slot()->get() = std::move(current);
        current = std::move(node);
    }
    return current;
}

}  // namespace

bool plan_has_writes(const Plan& plan) { return tree_has(plan, is_writing_kind); }

bool plan_has_cartesian_product(const Plan& plan) {
    return tree_has(plan, [](PlanKind k) { return k == PlanKind::CartesianProduct; });
}

Plan optimize_plan(Plan plan, GraphView& graph, const IndexCatalog& catalog) {
    // Nothing changes the graph while the plan is optimized.
    const LabelCountScope label_counts;
    PassContext ctx{graph, catalog};
    if (plan_has_writes(plan)) return optimize_updating(std::move(plan), ctx);
    return run_passes(std::move(plan), ctx, pass_table().size());
}

}  // namespace pelmanor

/*
 * Folds a projection over a node scan, with at most one filter and one limit between them, into a
 * single ScanFilterProject node. Applied children first, the rule fuses at the projection, and a
 * Limit directly above can then fold into the result. Any shape that fails a check comes back
 * unchanged.
 */
#include "cypher/optimizer/scan_fusion.h"

#include <utility>

#include "core/graph/stats.h"

namespace pelmanor {

std::uint64_t label_node_count(const std::optional<std::string>& label, const GraphView& graph) {
    if (label) {
        if (const GraphStats* stats = graph.stats(); stats != nullptr && !stats->label_stats.empty()) {
            auto it = stats->label_stats.find(*label);
            if (it != stats->label_stats.end()) return it->second.node_count;
        }
    }
    // A label absent from the statistics gets the whole graph's count, so the result can exceed
    // the label's real size.
    return graph.node_count();
}

namespace {

// The count of a LIMIT that can be folded: a positive Integer literal.
std::optional<std::uint64_t> foldable_count(const Plan::Limit& limit) {
    const auto* count = limit.count.as<Literal>();
    // Rejecting negatives keeps the cast from wrapping: -1 would become 2^64-1.
    if (count == nullptr || count->kind != LiteralKind::Integer || count->int_value <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(count->int_value);
}

}  // namespace

Plan rule_fuse_scan_filter_project(Plan plan, const GraphView& graph) {
    if (auto* limit = plan.as<Plan::Limit>()) {
        auto* fused = limit->input->as<Plan::ScanFilterProject>();
        const auto count = foldable_count(*limit);
        if (fused == nullptr || fused->limit || fused->distinct || !count) return plan;
        fused->limit = count;
        return take_child(limit->input);
    }
    auto* projection = plan.as<Plan::Projection>();
    if (projection == nullptr || projection->filter || projection->columns.empty()) return plan;
    std::optional<Expr> filter;
    std::optional<std::uint64_t> limit;
    const Plan* below = projection->input.get();
    // A LIMIT between a plain projection and the filtered scan counts the same rows as a folded one.
    if (const auto* l = below->as<Plan::Limit>(); l != nullptr && !projection->distinct) {
        limit = foldable_count(*l);
        if (!limit) return plan;
        below = l->input.get();
    }
    if (const auto* f = below->as<Plan::Filter>()) {
        // Copied, not moved, since the scan check can still return the plan intact.
        filter = f->predicate;
        below = f->input.get();
    }
    const auto* scan = below->as<Plan::AllNodesScan>();
    if (scan == nullptr || label_node_count(scan->label, graph) < kFusionMinNodes) return plan;
    return Plan::ScanFilterProject{scan->variable, scan->label, std::move(projection->columns),
                                   projection->distinct, std::move(filter), limit};
}

}  // namespace pelmanor

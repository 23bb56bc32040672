/*
 * Finds the final expansion of an aggregation's input whose matches can be counted instead of
 * listed, and the frame slot that carries the count. counted_last_hop judges the plan alone, while
 * counted_hop_weight_slot also applies the thread's switch and the fast path setting.
 */
#include "cypher/aggregation/counted_hop.h"

#include "cypher/aggregation/eager_aggregation.h"
#include "cypher/optimizer/plan_inspection.h"
#include "cypher/planner/names.h"

namespace pelmanor {

namespace {

thread_local bool counting_enabled = true;

bool items_use(std::span<const ProjectionItem> items, const std::string& name) {
    for (const ProjectionItem& item : items)
        if (expr_uses_variable(item.expr, name)) return true;
    return false;
}

}  // namespace

void set_counted_last_hop(bool enabled) noexcept {
    counting_enabled = enabled;
}

const Plan::Expand* counted_last_hop(const Plan::EagerAggregation& agg) {
    const Plan* top = &*agg.input;
    // Filters over the hop are fused with it, as the operator builder fuses them (at most three).
    if (const auto* f = top->as<Plan::Filter>()) {
        const auto chain = collect_filter_chain(*f->input);
        if (!chain) return nullptr;
        top = chain->expand;
    }
    const auto* hop = top->as<Plan::Expand>();
    // A ranged hop is refused, and so is one without a relationship name, since the weight's slot
    // is looked up by that name.
    if (hop == nullptr || hop->range || hop->rel.empty()) return nullptr;
    // One use of either name rules the hop out, as its cells would no longer hold a single row's
    // relationship and end node.
    for (const std::string* name : {&hop->rel, &hop->to}) {
        if (items_use(agg.keys, *name) || items_use(agg.aggregations, *name)) return nullptr;
    }
    return hop;
}

std::optional<std::size_t> counted_hop_weight_slot(const Plan::EagerAggregation& agg, const Frame& frame) {
    if (!counting_enabled || !aggregation_fast_paths_enabled()) return std::nullopt;
    const Plan::Expand* hop = counted_last_hop(agg);
    if (hop == nullptr) return std::nullopt;
    return frame_slot_of(frame, hop->rel);
}

}  // namespace pelmanor

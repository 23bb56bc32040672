/*
 * Collects the whole input in memory and only then aggregates it, so an input error comes out
 * before any group is built. A separate switch for aggregation fast paths is kept here too.
 */
#include "cypher/operators/eager_aggregation.h"

#include "cypher/aggregation/aggregate_rows.h"
#include "cypher/exec/drain.h"

namespace pelmanor {

namespace {

// Per thread and on at first: setting it on one thread leaves the others unchanged.
thread_local bool fast_paths_enabled = true;

}  // namespace

void set_aggregation_fast_paths(bool enabled) noexcept {
    fast_paths_enabled = enabled;
}

bool aggregation_fast_paths_enabled() noexcept {
    return fast_paths_enabled;
}

CypherResult<std::vector<Row>> EagerAggregationOp::compute(GraphView& graph, const Frame& frame) {
    const auto& agg = *plan().as<Plan::EagerAggregation>();
    auto input = collect_plan_rows(*agg.input, graph, frame);
    if (!input) return cypher_fail(std::move(input.error()));
    return aggregate_rows(*input, agg.keys, agg.aggregations, graph, frame);
}

}  // namespace pelmanor

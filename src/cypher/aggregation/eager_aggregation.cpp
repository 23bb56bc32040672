/*
 * Answers an aggregation by trying the cheapest way first and falling back step by step.
 * answer_aggregation offers the plan to the type index counts, the node property path and the
 * expansion kernel, then streams the input if the aggregates allow it, and otherwise collects the
 * input's rows and aggregates those. A path that declines returns an empty optional and control
 * moves on, while an error ends the aggregation at once. The switches and counters here steer and
 * record that choice.
 */
#include "cypher/aggregation/eager_aggregation.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "cypher/aggregation/aggregate_rows.h"
#include "cypher/aggregation/counted_hop.h"
#include "cypher/aggregation/expand_aggregation.h"
#include "cypher/aggregation/node_batch_aggregation.h"
#include "cypher/exec/build_operator.h"
#include "cypher/exec/drain.h"

namespace pelmanor {

namespace {

thread_local bool fast_paths_enabled = true;
// Shared by all threads, unlike the thread-local switch above. Relaxed access is enough because no
// other data is published through it.
std::atomic<bool> expand_kernel_enabled{true};
thread_local std::uint64_t fast_path_answers = 0;
thread_local std::uint64_t streamed_answers = 0;

// count(*) or count(x) of a variable the scan binds (never Null on its rows), not DISTINCT.
bool is_scan_count(const Expr& e, const Plan::EdgeTypeScan& scan) {
    const auto* call = e.as<Expr::FunctionCall>();
    // DISTINCT is declined because a node may be an end of several relationships, so its distinct
    // count can be below the row count.
    if (call == nullptr || call->name != "count" || call->distinct) return false;
    if (call->args.empty()) return true;
    const auto* var = call->args[0].as<Expr::Variable>();
    if (call->args.size() != 1 || var == nullptr) return false;
    // An unnamed relationship has an empty name here, which must not match a variable.
    return var->name == scan.from || var->name == scan.to || (!scan.rel.empty() && var->name == scan.rel);
}

// Counts without keys over a scan of relationships by type, answered from the type index: each
// relationship of a listed type once per direction it is matched in (a self-loop matches once even when
// both directions are asked for, as expansion matches it).
std::optional<std::vector<Row>> edge_type_counts(const Plan::EagerAggregation& plan, const GraphView& graph,
                                                 const Frame& frame) {
    const auto* scan = plan.input->as<Plan::EdgeTypeScan>();
    if (scan == nullptr || !plan.keys.empty() || plan.aggregations.empty()) return std::nullopt;
    for (const ProjectionItem& item : plan.aggregations)
        if (!is_scan_count(item.expr, *scan)) return std::nullopt;
    // Sorted and made unique so that a type listed twice has its relationships counted once.
    std::vector<std::string> types = scan->edge_types;
    std::sort(types.begin(), types.end());
    types.erase(std::unique(types.begin(), types.end()), types.end());
    std::int64_t total = 0;
    for (const std::string& t : types) {
        const std::vector<EdgeId> ids = graph.edges_with_type(t);
        total += static_cast<std::int64_t>(ids.size());
        if (scan->direction != Direction::Both) continue;
        for (EdgeId id : ids) {
            auto edge = graph.edge(id);
            const bool self_loop = edge && (*edge)->source == (*edge)->target;
            // For Direction::Both, three relationships with one self-loop give 3 from the size
            // above plus 2 here, 5 in all.
            total += self_loop ? 0 : 1;
        }
    }
    Row row = row_acquire(frame.width());
    // Every item passed is_scan_count, so all columns get the same total. The single row is made
    // even when the total is 0, as a count without keys needs.
    for (const ProjectionItem& item : plan.aggregations)
        if (auto slot = frame_slot_of(frame, aggregate_column_name(item))) row[*slot] = Slot::integer(total);
    std::vector<Row> rows;
    rows.push_back(std::move(row));
    return rows;
}

}  // namespace

void set_aggregation_fast_paths(bool enabled) noexcept {
    fast_paths_enabled = enabled;
}

bool aggregation_fast_paths_enabled() noexcept {
    return fast_paths_enabled;
}

void set_expand_aggregation(bool enabled) noexcept {
    expand_kernel_enabled.store(enabled, std::memory_order_relaxed);
}

bool expand_aggregation_enabled() noexcept {
    return expand_kernel_enabled.load(std::memory_order_relaxed);
}

std::uint64_t aggregation_fast_path_answers() noexcept {
    return fast_path_answers;
}

std::uint64_t aggregation_streamed_answers() noexcept {
    return streamed_answers;
}

// Adds to the calling thread's counter, so a count made on a worker thread does not show on the
// thread that started it.
void count_streamed_aggregation() noexcept {
    ++streamed_answers;
}

CypherResult<std::vector<Row>> EagerAggregationOp::compute(GraphView& graph, const Frame& frame) {
    // With no place for deferred groups, the answer must come back as rows.
    return answer_aggregation(*plan().as<Plan::EagerAggregation>(), graph, frame, order_hint_, nullptr);
}

CypherResult<std::vector<Row>> answer_aggregation(const Plan::EagerAggregation& agg, GraphView& graph,
                                                  const Frame& frame, std::optional<OrderHint> order_hint,
                                                  std::unique_ptr<GroupRowSource>* deferred) {
    // Switching this off also skips the streaming path below, leaving only the collected rows.
    if (fast_paths_enabled) {
        if (auto counted = edge_type_counts(agg, graph, frame)) {
            ++fast_path_answers;
            return std::move(*counted);
        }
        auto batched = aggregate_node_properties(agg, graph, frame);
        if (!batched) return cypher_fail(std::move(batched.error()));
        if (*batched) {
            ++fast_path_answers;
            return std::move(**batched);
        }
        if (expand_aggregation_enabled()) {
            auto expanded = expand_aggregate(agg, graph, frame, order_hint, deferred);
            if (!expanded) return cypher_fail(std::move(expanded.error()));
            // Tests whether the kernel took the aggregation, not whether it has rows: an empty
            // vector is still an answer, as when the groups were left in `deferred`.
            if (*expanded) {
                ++fast_path_answers;
                return std::move(**expanded);
            }
        }
        // Aggregates that need no row once they have read it consume the input as it comes.
        if (aggregates_stream(agg.aggregations, frame)) {
            // A last hop that only multiplies rows is counted, not expanded.
            std::optional<std::size_t> weight_slot = counted_hop_weight_slot(agg, frame);
            OperatorPtr input = weight_slot ? build_counting_operator(*agg.input) : nullptr;
            if (input == nullptr) {
                input = build_operator(*agg.input);
                // The plain operator expands the last hop into separate rows and fills no weight,
                // so aggregate_stream must not be told to read one.
                weight_slot.reset();
            }
            // Counted before the stream runs, so one that then fails is included;
            // fast_path_answers is not raised for it.
            ++streamed_answers;
            return aggregate_stream(*input, agg.keys, agg.aggregations, graph, frame, weight_slot);
        }
    }
    // The general path holds all input rows in memory before grouping them.
    auto input = collect_plan_rows(*agg.input, graph, frame);
    if (!input) return cypher_fail(std::move(input.error()));
    return aggregate_rows(*input, agg.keys, agg.aggregations, graph, frame);
}

}  // namespace pelmanor

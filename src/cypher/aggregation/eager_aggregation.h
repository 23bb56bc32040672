#pragma once
// The aggregation operator of WITH and RETURN: on its first pull it computes one row per group and then
// hands them out. Before running its input to rows it offers the aggregation to the fast paths that
// answer from the graph directly (counts by relationship type, node property columns, aggregation over one
// or two expansions without a row per relationship); each of them answers exactly what the row path answers
// or declines. Aggregates that need no input row once they have read it (count, sum, avg, min and max
// without DISTINCT) then consume the input as it comes, in memory per group rather than per row.

#include <optional>

#include "cypher/aggregation/expand_aggregation.h"
#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class EagerAggregationOp final : public BufferedOperator {
  public:
    explicit EagerAggregationOp(const Plan& plan) : BufferedOperator(plan) {}
    void set_order_hint(const std::vector<SortItem>& items, std::uint64_t keep) override {
        order_hint_ = OrderHint{&items, keep};
    }

  protected:
    CypherResult<std::vector<Row>> compute(GraphView& graph, const Frame& frame) override;

  private:
    std::optional<OrderHint> order_hint_;
};

// The rows the aggregation operator answers (its consumer's order hint given). With `deferred`, groups the
// expand-aggregation kernel answers may be kept there instead, as a source of their rows (see
// GroupRowSource), and no rows answered.
CypherResult<std::vector<Row>> answer_aggregation(const Plan::EagerAggregation& agg, GraphView& graph,
                                                  const Frame& frame, std::optional<OrderHint> order_hint,
                                                  std::unique_ptr<GroupRowSource>* deferred);

// Switches the fast paths of the aggregation operator on or off for the calling thread (on by default);
// off, every aggregation runs its input to rows and aggregates them row by row.
void set_aggregation_fast_paths(bool enabled) noexcept;
bool aggregation_fast_paths_enabled() noexcept;
// Switches the expand-aggregation kernel (see expand_aggregation.h) on or off process-wide (on by default);
// off, the aggregations it would take go to the other fast paths or the rows, as any shape it declines.
void set_expand_aggregation(bool enabled) noexcept;
bool expand_aggregation_enabled() noexcept;
// How many aggregations a fast path has answered on the calling thread so far.
std::uint64_t aggregation_fast_path_answers() noexcept;
// How many aggregations consumed their input as it came on the calling thread so far.
std::uint64_t aggregation_streamed_answers() noexcept;
// Counts an aggregation that consumed its input as it came elsewhere (in the chunks of a parallel run).
void count_streamed_aggregation() noexcept;

}  // namespace pelmanor

#pragma once
// ORDER BY: drains its input, computes every sort key once per row, orders the rows with a stable sort by
// the total value order (Null last ascending, first descending) and hands them out. Keys that fail to
// evaluate sort as Null. Over more than 64 rows, items that all read a property of a node variable take
// their keys from the graph's batch property reads (plain integer comparisons when every value is an
// integer); these paths give exactly the order of the general path. Under a limit hint of k rows it keeps
// only the first k in that same order (a bounded insertion instead of sorting everything) when its keys
// are integers, floats, strings, booleans or Null, whose order is a strict weak order; other keys are
// sorted in full. It still hands out every row it kept: the limit above it stops pulling.

#include <optional>
#include <vector>

#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class SortOp final : public Operator {
  public:
    SortOp(OperatorPtr child, const std::vector<SortItem>& items) : child_(std::move(child)), items_(items) {}
    NextRow next(GraphView& graph, const Frame& frame) override;
    void set_limit_hint(std::uint64_t n) override {
        limit_hint_ = n;
        child_->set_order_hint(items_, n);
    }

  private:
    CypherResult<std::vector<Row>> sort_rows(std::vector<Row> rows, GraphView& graph, const Frame& frame) const;

    OperatorPtr child_;
    const std::vector<SortItem>& items_;
    std::optional<std::vector<Row>> buffer_;
    std::size_t position_ = 0;
    std::optional<std::uint64_t> limit_hint_;
};

// Above this many rows, ORDER BY on node properties reads the keys through the batch property reads.
inline constexpr std::size_t kSortPropertyPathRows = 64;

}  // namespace pelmanor

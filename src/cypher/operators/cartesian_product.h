#pragma once
// Every row of the left input paired with every row of the right input (left order outermost), combined
// with overlay_row. An empty side gives no rows.
//
// The right input is computed once, when the first left row arrives; the left input is then pulled one row
// at a time, so the operator holds the right rows and one left row, never the product. A right side with
// no rows still drains the left input, so a failure on the left surfaces as it would with rows on the right.

#include <optional>
#include <vector>

#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class CartesianProductOp final : public Operator {
  public:
    explicit CartesianProductOp(const Plan& plan) : plan_(plan) {}
    NextRow next(GraphView& graph, const Frame& frame) override;

  private:
    const Plan& plan_;
    OperatorPtr left_;
    std::optional<std::vector<Row>> right_;
    std::optional<Row> current_;  // the left row being paired
    std::size_t position_ = 0;    // the next right row to pair with it
    bool done_ = false;
};

}  // namespace pelmanor

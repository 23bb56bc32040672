#pragma once
// LIMIT over a chain of two or more single-hop expansions, run as one depth-first walk: each input row is
// taken through every hop in turn, complete rows are kept, and the walk stops as soon as it holds `count`
// of them. The rows, their order and the errors met are those of the streaming Limit over the stacked
// expansions: the input is pulled one row at a time and not beyond the row that completes the count; a
// Null start node yields no rows; a hop whose end is already bound in the row joins to that node only;
// relationships bound in a hop's uniqueness variables are never produced by it.

#include <cstdint>

#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class LimitedExpandOp final : public BufferedOperator {
  public:
    // `plan` is a Limit node whose input starts a chain of single-hop expansions (expand_chain_steps).
    explicit LimitedExpandOp(const Plan& plan) : BufferedOperator(plan) {}

  protected:
    CypherResult<std::vector<Row>> compute(GraphView& graph, const Frame& frame) override;
};

// Whether the builder uses LimitedExpand (on by default); tests turn it off to compare with the streaming
// form.
bool limit_fused_expansion_enabled();
void set_limit_fused_expansion(bool enabled);

}  // namespace pelmanor

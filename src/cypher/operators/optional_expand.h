#pragma once
// OPTIONAL MATCH: runs the inner plan once per input row, seeded with that row; the row's matches replace
// it, and a row without matches is kept with the optional variables Null. A Null start node matches
// nothing, so its row comes out unchanged.
//
// An inner plan that is a chain of single-hop expansions and filters over its seed is built once and run
// over all the input rows together, each seed carrying its number in a cell past the frame's width: the
// chain hands its rows out in seed order, each a copy of one seed, so the number tells which seed a match
// belongs to and which seeds had none. The filters' compiled programs and the property columns they read
// then serve every row. Any other inner plan runs row by row through the batch plan interpreter.

#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class OptionalExpandOp final : public BufferedOperator {
  public:
    using BufferedOperator::BufferedOperator;

  protected:
    CypherResult<std::vector<Row>> compute(GraphView& graph, const Frame& frame) override;
};

// Whether the inner plan runs over all the rows at once (see above); the same answers either way. On by
// default; process-wide, for tests.
void set_optional_expand_batched(bool on) noexcept;

}  // namespace pelmanor

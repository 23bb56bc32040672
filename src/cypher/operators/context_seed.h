#pragma once
// The leaf of a pattern evaluated inside an expression: it yields, once, a copy of the thread's context row
// (see seed_row.h), so every scan of the pattern is joined with the row the expression is evaluated for.
// Without a context row it yields nothing.

#include "cypher/exec/operator.h"

namespace pelmanor {

class ContextSeedOp final : public Operator {
  public:
    NextRow next(GraphView& graph, const Frame& frame) override;

  private:
    bool done_ = false;
};

}  // namespace pelmanor

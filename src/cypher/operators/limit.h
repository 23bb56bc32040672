#pragma once
// LIMIT in its two forms: the streaming Limit, which pulls no more rows than it returns and tells its input
// the bound; and LimitBuffered, used when the input writes, which runs the whole input (so that every write
// happens) before it keeps the first n rows.

#include "cypher/exec/operator.h"
#include "cypher/operators/row_count.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class LimitOp final : public RowCountOperator {
  public:
    LimitOp(OperatorPtr child, const Expr& count) : RowCountOperator(std::move(child), count, "LIMIT") {}
    NextRow next(GraphView& graph, const Frame& frame) override;
    CypherResult<bool> next_batch(GraphView& graph, const Frame& frame, RowBlock& block, std::size_t max) override;
};

class LimitBufferedOp final : public BufferedOperator {
  public:
    using BufferedOperator::BufferedOperator;

  protected:
    CypherResult<std::vector<Row>> compute(GraphView& graph, const Frame& frame) override;
};

}  // namespace pelmanor

#pragma once
// SKIP: drops the first n rows of the input and passes the rest on.

#include "cypher/operators/row_count.h"

namespace pelmanor {

class SkipOp final : public RowCountOperator {
  public:
    SkipOp(OperatorPtr child, const Expr& count) : RowCountOperator(std::move(child), count, "SKIP") {}
    NextRow next(GraphView& graph, const Frame& frame) override;
    CypherResult<bool> next_batch(GraphView& graph, const Frame& frame, RowBlock& block, std::size_t max) override;

  private:
    RowBlock skipped_;  // the dropped rows of one pull
};

}  // namespace pelmanor

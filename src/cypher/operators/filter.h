#pragma once
// Passes on the input rows for which the predicate holds (Null and false drop a row).

#include "cypher/exec/operator.h"

namespace pelmanor {

struct Expr;

class FilterOp final : public Operator {
  public:
    FilterOp(OperatorPtr child, const Expr& predicate) : child_(std::move(child)), predicate_(predicate) {}
    NextRow next(GraphView& graph, const Frame& frame) override;

  private:
    OperatorPtr child_;
    const Expr& predicate_;
};

}  // namespace pelmanor

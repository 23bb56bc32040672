#pragma once
// Passes on the input rows for which the predicate holds (Null and false drop a row). The predicate runs
// compiled when the compiler takes it, else through the tree walk; the answers are the same.

#include "cypher/eval/expr_interpreter.h"
#include "cypher/exec/operator.h"

namespace pelmanor {

struct Expr;

class FilterOp final : public Operator {
  public:
    FilterOp(OperatorPtr child, const Expr& predicate) : child_(std::move(child)), predicate_(predicate) {}
    NextRow next(GraphView& graph, const Frame& frame) override;

  private:
    OperatorPtr child_;
    CompiledPredicate predicate_;
};

}  // namespace pelmanor

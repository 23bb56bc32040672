#pragma once
// The state SKIP and the streaming LIMIT share: their input, the count expression evaluated on the first
// pull, and how many rows they have dropped or returned so far.

#include <cstdint>
#include <string_view>

#include "cypher/exec/operator.h"

namespace pelmanor {

struct Expr;

class RowCountOperator : public Operator {
  protected:
    RowCountOperator(OperatorPtr child, const Expr& count, std::string_view clause)
        : child_(std::move(child)), count_expr_(count), clause_(clause) {}
    // Evaluates the count once; false when it had been evaluated already.
    CypherResult<bool> evaluate_count(GraphView& graph);

    OperatorPtr child_;
    std::uint64_t count_ = 0;
    std::uint64_t done_ = 0;

  private:
    const Expr& count_expr_;
    std::string_view clause_;
    bool evaluated_ = false;
};

}  // namespace pelmanor

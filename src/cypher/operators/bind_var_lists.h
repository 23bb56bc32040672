#pragma once
// Gathers, per entry, the values of several element variables into one list variable (a Null element for
// a variable the Frame lacks; an entry whose list variable the Frame lacks is skipped).

#include <vector>

#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

// Rows in, the same rows out with the list variables written; never fails.
std::vector<Row> bind_var_lists_kernel(std::vector<Row> rows, const std::vector<ListVarGroup>& vars,
                                       const Frame& frame);

class BindVarListsOp final : public RowKernelOperator {
  public:
    explicit BindVarListsOp(const Plan& plan);

  protected:
    std::vector<Row> apply(std::vector<Row> rows, const Frame& frame) override;

  private:
    const Plan::BindVarLists& p_;
};

}  // namespace pelmanor

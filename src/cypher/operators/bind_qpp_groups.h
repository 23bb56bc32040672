#pragma once
// Quantified path patterns: from the start node and the relationships of the repetitions, the lists of the
// start nodes and of the end nodes of the repetitions (k repetitions give two lists of k node references;
// the end list is the start list shifted by one). Without a start node, or with relationships that are
// not all relationship references, both lists are Null.

#include <optional>
#include <string>
#include <vector>

#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

// Rows in, the same rows out with the two lists written; never fails.
std::vector<Row> bind_qpp_groups_kernel(std::vector<Row> rows, const std::string& start_variable,
                                        const std::string& relationship_variable,
                                        const std::optional<std::string>& src, const std::optional<std::string>& dst,
                                        const Frame& frame);

class BindQppGroupsOp final : public RowKernelOperator {
  public:
    explicit BindQppGroupsOp(const Plan& plan);

  protected:
    std::vector<Row> apply(std::vector<Row> rows, const Frame& frame) override;

  private:
    const Plan::BindQppGroups& p_;
};

}  // namespace pelmanor

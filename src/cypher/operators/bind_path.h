#pragma once
// A named path pattern: assembles the path from the node and relationship variables the pattern bound and
// writes it into the path variable. One relationship between two node references becomes the compact
// one-edge path cell; everything else a boxed Path value.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

// The source and target of an Edge or EdgeRef value; none for anything else.
std::optional<std::pair<NodeId, NodeId>> relationship_ends(const Value& v);

// Rows in, the same rows out with the path cell written; never drops or adds a row, reads no graph, fails
// never. A path variable the Frame lacks leaves the rows as they are.
std::vector<Row> bind_path_kernel(std::vector<Row> rows, const std::string& variable,
                                  std::span<const std::string> node_variables,
                                  std::span<const std::string> relationship_variables, const Frame& frame);

class BindPathOp final : public RowKernelOperator {
  public:
    explicit BindPathOp(const Plan& plan);

  protected:
    std::vector<Row> apply(std::vector<Row> rows, const Frame& frame) override;

  private:
    const Plan::BindPath& p_;
};

}  // namespace pelmanor

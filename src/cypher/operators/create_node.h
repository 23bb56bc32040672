#pragma once
// CREATE of one node pattern: for every input row one new node with the pattern's labels (static names,
// then the dynamic ones, each once) and properties, counted, checked against the constraints and bound to
// the pattern's variable as the store now holds it. The input is drained before the first write, so the
// operator never sees the nodes it creates.

#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class CreateNodeOp final : public BufferedOperator {
  public:
    CreateNodeOp(const Plan& plan, const Plan::CreateNode& create);

  protected:
    CypherResult<std::vector<Row>> compute(GraphView& graph, const Frame& frame) override;

  private:
    const Plan::CreateNode& create_;
    std::vector<std::string> static_labels_;  // the pattern's names, each once
};

}  // namespace pelmanor

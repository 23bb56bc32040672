#pragma once
// MERGE of a single node pattern or of one relationship between two node patterns. For every input row,
// in order and against the graph as the earlier rows left it, the whole pattern is looked for; every
// occurrence found is a row (ON MATCH applied), and when there is none the pattern is created once (ON
// CREATE applied). Property maps are evaluated per row, whatever expression gives them; a null among them
// is refused. Node candidates come from a property index when one covers a label and key of the pattern,
// else from the first label's node list, else from all nodes.

#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class MergeOp final : public BufferedOperator {
  public:
    MergeOp(const Plan& plan, const Plan::Merge& merge);

  protected:
    CypherResult<std::vector<Row>> compute(GraphView& graph, const Frame& frame) override;

  private:
    const Plan::Merge& merge_;
};

}  // namespace pelmanor

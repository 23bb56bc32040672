#pragma once
// ANALYZE GRAPH: the graph statistics recomputed for the given labels (all of them when none is given).

#include "cypher/operators/schema_command.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class AnalyzeGraphOp final : public SchemaCommandOp {
  public:
    explicit AnalyzeGraphOp(const Plan::AnalyzeGraph& command) : SchemaCommandOp(std::nullopt), command_(command) {}

  protected:
    CypherResult<bool> run(GraphView& graph) override;

  private:
    const Plan::AnalyzeGraph& command_;
};

}  // namespace pelmanor

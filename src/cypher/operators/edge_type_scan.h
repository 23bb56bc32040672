#pragma once
// (a)-[r:TYPE]->(b) walked from the relationships of the named types instead of from every node: one row
// per relationship (two under Both: stored orientation, then reversed; one for a self-loop), with the
// relationship always in its stored orientation; a type listed twice counts once. Types come in the order listed; a variable the Frame lacks is left out.

#include <optional>
#include <vector>

#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class EdgeTypeScanOp final : public Operator {
  public:
    explicit EdgeTypeScanOp(const Plan::EdgeTypeScan& plan) : plan_(plan) {}
    NextRow next(GraphView& graph, const Frame& frame) override;

  private:
    const Plan::EdgeTypeScan& plan_;
    std::optional<std::vector<EdgeId>> ids_;
    std::size_t position_ = 0;
    bool second_pass_ = false;
};

}  // namespace pelmanor

#pragma once
// SEARCH through a vector index: for each input row, the nodes nearest the query vector bound to the
// clause's variable (and the score to its score variable), best first, one output row per hit. With a
// filter, the index is asked for more candidates than the limit, growing fourfold per pass, until enough
// of them pass the filter.

#include <vector>

#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class VectorSearchOp final : public Operator {
  public:
    VectorSearchOp(OperatorPtr input, const Plan::VectorSearch& plan) : input_(std::move(input)), plan_(plan) {}
    NextRow next(GraphView& graph, const Frame& frame) override;

  private:
    OperatorPtr input_;
    const Plan::VectorSearch& plan_;
    std::vector<Row> results_;
    std::size_t position_ = 0;
    bool done_ = false;
};

// The output rows of one input row: the limit and the query evaluated against it, the index found by name
// and its dimension checked, the hits (filtered when the plan has a filter) turned into rows.
CypherResult<std::vector<Row>> search_vector_scan(const Row& input, const Plan::VectorSearch& plan,
                                                  const GraphView& graph, const Frame& frame);

}  // namespace pelmanor

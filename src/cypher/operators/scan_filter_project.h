#pragma once
// A whole MATCH (n[:Label]) [WHERE ...] RETURN ... [DISTINCT] [LIMIT n] in one operator: scans the nodes,
// applies the filter, computes the columns and removes duplicates. When every column reads a property of
// the scanned node directly, the properties of 1024 nodes at a time come from the graph's batch reads (as
// plain integers when the first chunk holds integers only; a chunk that holds anything else is read in
// full values instead, so the answer is always the evaluator's). Other columns are evaluated per node.
// Inside a parallel pipeline it scans the morsel handed to its thread.

#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class ScanFilterProjectOp final : public BufferedOperator {
  public:
    using BufferedOperator::BufferedOperator;

  protected:
    CypherResult<std::vector<Row>> compute(GraphView& graph, const Frame& frame) override;
};

// The rows of a ScanFilterProject node.
CypherResult<std::vector<Row>> scan_filter_project_rows(const Plan::ScanFilterProject& plan, GraphView& graph,
                                                        const Frame& frame);

// Nodes per batch read.
inline constexpr std::size_t kScanChunk = 1024;

}  // namespace pelmanor

#pragma once
// A spatial question on n.property answered from the point index of (label, property): the nodes within
// a distance of a point, inside a box, or the k nearest a point. The scan yields candidates: the Filter
// (or the Sort and Limit) above it keeps the query's own test. Expressions are evaluated once against an
// all-Null row (literals and parameters only).

#include <cstdint>
#include <optional>
#include <vector>

#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class Value;

// A point handed to the point index, read from a runtime point (a map with numeric "x" and "y", an
// optional numeric "z" and an optional Integer "srid"; 7203, or 9157 with "z", by default).
struct IndexPoint {
    double x = 0, y = 0, z = 0;
    std::int64_t srid = 0;
};
std::optional<IndexPoint> index_point_from_value(const Value& v);

class NodePointIndexScanOp final : public Operator {
  public:
    explicit NodePointIndexScanOp(const Plan::NodePointIndexScan& plan) : plan_(plan) {}
    NextRow next(GraphView& graph, const Frame& frame) override;

  private:
    CypherResult<std::vector<NodeId>> candidates(GraphView& graph, const Frame& frame) const;

    const Plan::NodePointIndexScan& plan_;
    std::optional<std::vector<NodeId>> ids_;
    std::size_t position_ = 0;
    std::size_t slot_ = 0;
};

}  // namespace pelmanor

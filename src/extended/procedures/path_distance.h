#pragma once
// Ordering paths by the planar length of the line through the points stored on their nodes
// (apoc.spatial.sortByDistance). A node's location is the first two-dimensional point in its stored property
// order; nodes without one are passed over.

#include <optional>
#include <span>
#include <vector>

#include "core/graph/property_value.h"
#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

// Walks a list of node values, handing out the point of each next node that stores one.
class NodePointCursor {
  public:
    NodePointCursor(std::span<const Value> nodes, const GraphView& graph) : nodes_(nodes), graph_(graph) {}
    std::optional<Point2D> next_node_point();

  private:
    std::span<const Value> nodes_;
    std::size_t pos_ = 0;
    const GraphView& graph_;
};

// The distance an element of the list sorts by.
double path_distance(const Value& element, const GraphView& graph);

CypherResult<std::vector<Row>> apoc_spatial_sort_by_distance(const ProcedureInvocation& call);

}  // namespace pelmanor

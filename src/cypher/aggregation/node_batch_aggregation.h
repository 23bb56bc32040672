#pragma once
// Aggregation straight from node property columns, for aggregations over all nodes (or all nodes of a
// label, optionally under one filter) whose grouping keys are properties of the scanned node and whose
// aggregates are count, min, max, sum or avg of its properties. No row is built per node: properties are
// fetched 1,024 nodes at a time, integer-only columns go to the typed column runs (in parallel without
// keys), and everything else is folded from property cells. The answer is the row path's, values, group
// order and errors included.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/graph/graph_view.h"
#include "cypher/cypher_error.h"
#include "cypher/exec/row.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

// Switches the walk over the node table's records for the integer runs on or off for the calling thread
// (on by default). On, an unfiltered scan of all nodes, or of a label every node carries, reads the records
// in id order instead of listing their ids first; off, it goes by the list. The answers are the same.
void set_column_record_walk(bool enabled) noexcept;
bool column_record_walk_enabled() noexcept;
// How many aggregations of the calling thread the record walk answered.
std::uint64_t column_record_walk_answers() noexcept;

// Whether the aggregation has the shape aggregate_node_properties answers (over a scan whose variable
// the frame holds).
bool node_property_aggregation_shape(const Plan::EagerAggregation& plan);

// The output rows, or none when the aggregation is not of that shape (the caller then runs the row path).
CypherResult<std::optional<std::vector<Row>>> aggregate_node_properties(const Plan::EagerAggregation& plan,
                                                                        GraphView& graph, const Frame& frame);

}  // namespace pelmanor

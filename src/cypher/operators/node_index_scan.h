#pragma once
// MATCH (n:Label {property: value}) answered from the property index of (Label, property): one equality
// lookup, its value evaluated once against an all-Null row (literals and parameters only). Ids of nodes
// that no longer exist are dropped; a missing index or a Null value gives no rows.

#include <optional>
#include <string_view>
#include <vector>

#include "core/graph/index_key.h"
#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class NodeIndexScanOp final : public Operator {
  public:
    explicit NodeIndexScanOp(const Plan::NodeIndexScan& plan) : plan_(plan) {}
    NextRow next(GraphView& graph, const Frame& frame) override;
    CypherResult<bool> next_batch(GraphView& graph, const Frame& frame, RowBlock& batch, std::size_t max) override;

  private:
    CypherResult<void> start(GraphView& graph, const Frame& frame);
    const Plan::NodeIndexScan& plan_;
    std::optional<std::vector<NodeId>> ids_;
    std::size_t position_ = 0;
    std::size_t slot_ = 0;
};

// The nodes of `label` whose `property` equals `value` under the query language's `=`, through the index.
// Bool, Integer, Float and String values are looked up in the index; a String found under a stored value
// of another kind (a temporal value is stored as prefixed text) is dropped. A value the index cannot hold
// (a list, a map, a temporal value) is compared node by node over the label instead, so the answer never
// depends on whether the index exists. Null and NaN match nothing. Ids come in the index's order.
CypherResult<std::vector<NodeId>> index_equal_ids(const GraphView& graph, std::string_view label,
                                                  std::string_view property, const Value& value);

// The nodes of `label` for which `property op value` holds, node by node through the query language's
// comparison: the answer for values the index cannot hold. Nothing when there is no such index.
CypherResult<std::vector<NodeId>> compare_over_label(const GraphView& graph, std::string_view label,
                                                     std::string_view property, ComparisonKind op,
                                                     const Value& value);

// The index orders numbers exactly, while the query language's `=` and comparisons take an Integer and a
// Float as doubles: -0.0 equals 0, and an Integer beyond 2^53 equals the Float nearest to it. For such a
// value (zero, or a number of magnitude 2^53 and above) the inclusive interval of index keys that may
// compare equal to it: a range over it, narrowed node by node with the comparison itself, answers what
// the comparison answers. None where the index's own equality already agrees.
struct NumericKeyInterval {
    IndexKey low;
    IndexKey high;
};
std::optional<NumericKeyInterval> loose_numeric_interval(const Value& value);

// Keeps, in place, the ids whose stored `property` satisfies `property op value` under the query
// language's comparison.
CypherResult<void> keep_comparing(const GraphView& graph, std::vector<NodeId>& ids, std::string_view property,
                                  ComparisonKind op, const Value& value);

// Drops, in place, the ids whose node cannot be looked up.
void drop_missing_nodes(const GraphView& graph, std::vector<NodeId>& ids);

// Drops, in place, the ids whose stored value under `property` does not read back as a String (temporal
// values are stored as prefixed text, and no comparison takes them for strings). Composite keys are left.
void keep_string_values(const GraphView& graph, std::vector<NodeId>& ids, std::string_view property);

// A fresh all-Null row of the Frame's width with the node in `slot`.
Row node_row(const Frame& frame, std::size_t slot, NodeId id);

}  // namespace pelmanor

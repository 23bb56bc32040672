#pragma once
// A last hop that only multiplies rows. When an aggregation's input ends in a single-hop expansion (under
// filters fused with it) whose relationship and end node no key or aggregate reads, each row below the hop
// stands for as many rows as it has accepted candidates there, and those rows differ only in cells nobody
// reads. The hop then counts its candidates instead of making a row per candidate (ExpandOp's counting
// form), and the aggregation takes each row weighed by that count: a count adds it, a sum or average adds
// the value that many times, min, max and the DISTINCT forms see the value once, and collect and the
// percentiles keep that many copies. The answers are those of the rows one by one, bit for bit.

#include <cstddef>
#include <optional>

#include "cypher/exec/row.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

// The last hop of the aggregation's input when it may be counted: its relationship's cell then carries
// each row's weight. None for any other input.
const Plan::Expand* counted_last_hop(const Plan::EagerAggregation& agg);

// The slot of the weight cell of the aggregation's counted last hop in the frame; none when the hop is
// not counted (also with the aggregation fast paths off).
std::optional<std::size_t> counted_hop_weight_slot(const Plan::EagerAggregation& agg, const Frame& frame);

// Switches the counting of last hops on or off for the calling thread (on by default); the answers are
// the same either way, tests compare them.
void set_counted_last_hop(bool enabled) noexcept;

}  // namespace pelmanor

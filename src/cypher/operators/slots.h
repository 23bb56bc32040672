#pragma once
// Slot look-ups shared by the operators.

#include <cstddef>
#include <optional>
#include <string_view>

#include <vector>

#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

// The slot of a variable the planner put into the Frame; its absence is an internal fault.
CypherResult<std::size_t> required_slot(const Frame& frame, std::string_view name);

// The slots an expansion reads and writes: its start node, relationship and end node (all required), and
// the uniqueness variables that the frame holds, in plan order.
struct ExpandSlots {
    std::size_t from = 0;
    std::size_t rel = 0;
    std::size_t to = 0;
    std::vector<std::size_t> unique;
};
CypherResult<ExpandSlots> expand_slots(const Frame& frame, const Plan::Expand& plan);
// Only the start node, relationship and end node (`unique` left empty).
CypherResult<ExpandSlots> expand_endpoint_slots(const Frame& frame, const Plan::Expand& plan);
// Only the uniqueness slots. Each costs a look-up, and a hop late in a long pattern keeps clear of every
// hop before it: an operator resolves them once a row reaches it, where each row reads them all anyway.
std::vector<std::size_t> expand_unique_slots(const Frame& frame, const Plan::Expand& plan);

// A read n.key of a variable in the frame whose key is already interned (a key never interned is held by
// no entity); whether the slot holds a node is for the caller to check per row.
struct NodePropertyRead {
    std::size_t slot = 0;
    InternId key = 0;
};
std::optional<NodePropertyRead> node_property_read(const Expr& e, const GraphView& graph, const Frame& frame);

}  // namespace pelmanor

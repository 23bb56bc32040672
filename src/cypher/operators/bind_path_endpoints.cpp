/*
 * Filters rows by the relationship list they hold and fills in the nodes at its two ends. compute
 * collects the input, resolves the slots and has chain_ends walk each list hop by hop; agrees then
 * compares the result with nodes the row already binds. A row passes at most once, so it is moved
 * to the output rather than copied.
 */
#include "cypher/operators/bind_path_endpoints.h"

#include "cypher/exec/drain.h"
#include "cypher/operators/bind_path.h"
#include "cypher/operators/slots.h"

namespace pelmanor {

namespace {

// The start and end of the chain the list forms in the direction, or none.
std::optional<std::pair<NodeId, NodeId>> chain_ends(const Value& list, Direction direction) {
    if (!list.is(ValueKind::List) || list.as_list().empty()) return std::nullopt;
    std::optional<NodeId> start;
    NodeId current = 0;
    for (const Value& e : list.as_list()) {
        const auto ends = relationship_ends(e);
        // One element that is no relationship rejects the whole list.
        if (!ends) return std::nullopt;
        const auto [source, target] = *ends;
        if (!start) {
            // The first hop fixes both the start and the node the next hop must touch. Incoming
            // reads edges backwards: [2 to 1, 3 to 2] starts at 1, moves to 2 and ends at 3.
            start = direction == Direction::Incoming ? target : source;
            current = direction == Direction::Incoming ? source : target;
            continue;
        }
        if (direction == Direction::Outgoing) {
            if (source != current) return std::nullopt;
            current = target;
        } else if (direction == Direction::Incoming) {
            if (target != current) return std::nullopt;
            current = source;
        } else if (source == current) {
            current = target;
        } else if (target == current) {
            current = source;
        } else {
            return std::nullopt;
        }
    }
    // The list is not empty, so the loop has set the start.
    return std::pair{*start, current};
}

// A node bound in the cell must be the given one; any other content is not compared.
bool agrees(const Slot& cell, NodeId node) {
    if (cell.tag() == SlotTag::NodeRef) return cell.as_node_ref() == node;
    if (cell.tag() == SlotTag::Boxed)
        if (auto id = cell.boxed_value().node_id()) return *id == node;
    return true;
}

}  // namespace

CypherResult<std::vector<Row>> BindPathEndpointsOp::compute(GraphView& graph, const Frame& frame) {
    const auto* p = plan().as<Plan::BindPathEndpoints>();
    if (p == nullptr) return cypher_fail(unreachable_error(""));
    auto rows = collect_plan_rows(*p->input, graph, frame);
    if (!rows) return rows;
    auto rel_slot = required_slot(frame, p->rel);
    if (!rel_slot) return cypher_fail(std::move(rel_slot.error()));
    auto from_slot = required_slot(frame, p->from);
    if (!from_slot) return cypher_fail(std::move(from_slot.error()));
    auto to_slot = required_slot(frame, p->to);
    if (!to_slot) return cypher_fail(std::move(to_slot.error()));
    std::vector<Row> out;
    for (Row& row : *rows) {
        const Slot& rel = row[*rel_slot];
        if (rel.tag() != SlotTag::Boxed) continue;
        const auto ends = chain_ends(rel.boxed_value(), p->direction);
        if (!ends || !agrees(row[*from_slot], ends->first) || !agrees(row[*to_slot], ends->second)) continue;
        // Written even where the cell was bound, so a boxed node becomes a node reference. `ends`
        // holds copies of the ids, so overwriting the row's cells does not disturb them.
        row.set(*from_slot, Slot::node_ref(ends->first));
        row.set(*to_slot, Slot::node_ref(ends->second));
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace pelmanor

/*
 * Extends each input row with the ends of the relationship it already holds. compute collects the
 * input rows, resolves the three variables to slots, then has edge_in_cell reduce the relationship
 * cell to its type and stored ends. The direction decides which end goes to which variable, and
 * bind_endpoints_into_row writes them only if endpoint_accepts allows both. Slots are resolved
 * before the rows are examined, so an unknown variable is an error even for empty input.
 */
#include "cypher/operators/bind_edge_endpoints.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/graph/interner.h"
#include "cypher/exec/drain.h"

namespace pelmanor {

bool endpoint_accepts(const Slot& cell, NodeId node) {
    switch (cell.tag()) {
        case SlotTag::Null:
            return true;
        case SlotTag::NodeRef:
            return cell.as_node_ref() == node;
        case SlotTag::Boxed: {
            const Value& v = cell.boxed_value();
            if (v.is_null()) return true;
            const auto id = v.node_id();
            return id && *id == node;
        }
        default:
            return false;
    }
}

std::optional<Row> bind_endpoints_into_row(const Row& row, std::size_t from_slot, std::size_t to_slot, NodeId from,
                                           NodeId to) {
    // Both cells are tested before the copy is made, and the input row stays unchanged so that
    // compute can try it again with the ends swapped.
    if (!endpoint_accepts(row[from_slot], from) || !endpoint_accepts(row[to_slot], to)) return std::nullopt;
    Row out = row_from_slots(row.slots());
    out.set(from_slot, Slot::node_ref(from));
    out.set(to_slot, Slot::node_ref(to));
    return out;
}

namespace {

struct EdgeEnds {
    InternId type = 0;
    NodeId source = 0;
    NodeId target = 0;
};

std::optional<EdgeEnds> edge_in_cell(const Slot& cell, const GraphView& graph) {
    if (cell.tag() == SlotTag::EdgeRef) return EdgeEnds{cell.edge_type_id(), cell.edge_source(), cell.edge_target()};
    if (cell.tag() != SlotTag::Boxed) return std::nullopt;
    const Value& v = cell.boxed_value();
    if (v.is(ValueKind::EdgeRef)) {
        const auto& r = v.as_edge_ref();
        return EdgeEnds{r.edge_type_id, r.source, r.target};
    }
    if (v.is(ValueKind::Edge)) {
        // A boxed Edge carries its type by name; a name the interner does not know leaves no
        // usable relationship, and compute skips the row.
        const auto type = graph.interner().lookup(v.as_edge().edge_type);
        if (!type) return std::nullopt;
        return EdgeEnds{*type, v.as_edge().source, v.as_edge().target};
    }
    return std::nullopt;
}

}  // namespace

CypherResult<std::vector<Row>> BindEdgeEndpointsOp::compute(GraphView& graph, const Frame& frame) {
    const auto* p = plan().as<Plan::BindEdgeEndpoints>();
    if (p == nullptr) return cypher_fail(unreachable_error(""));
    auto rows = collect_plan_rows(*p->input, graph, frame);
    if (!rows) return rows;
    const auto edge_slot = frame_slot_of(frame, p->edge);
    if (!edge_slot)
        return cypher_fail(CypherError::semantic(fmt::format("BindEdgeEndpoints: unknown edge variable `{}`", p->edge)));
    const auto from_slot = frame_slot_of(frame, p->from);
    if (!from_slot)
        return cypher_fail(CypherError::semantic(fmt::format("BindEdgeEndpoints: unknown variable `{}`", p->from)));
    const auto to_slot = frame_slot_of(frame, p->to);
    if (!to_slot)
        return cypher_fail(CypherError::semantic(fmt::format("BindEdgeEndpoints: unknown variable `{}`", p->to)));
    std::vector<InternId> types;
    for (const std::string& t : p->types)
        if (auto id = graph.interner().lookup(t)) types.push_back(*id);
    std::vector<Row> out;
    // An empty type list in the plan accepts every type, but listed types that are all unknown can
    // match nothing.
    if (!p->types.empty() && types.empty()) return out;
    for (const Row& row : *rows) {
        const auto e = edge_in_cell(row[*edge_slot], graph);
        if (!e) continue;
        if (!p->types.empty() && std::find(types.begin(), types.end(), e->type) == types.end()) continue;
        // For an edge stored 3 to 5, Outgoing binds from = 3 and to = 5, Incoming the reverse, and
        // Both tries the two in that order.
        const bool incoming = p->direction == Direction::Incoming;
        const NodeId from = incoming ? e->target : e->source;
        const NodeId to = incoming ? e->source : e->target;
        if (auto bound = bind_endpoints_into_row(row, *from_slot, *to_slot, from, to)) out.push_back(std::move(*bound));
        // A self-loop 4 to 4 would give the same row twice.
        if (p->direction == Direction::Both && e->source != e->target) {
            if (auto bound = bind_endpoints_into_row(row, *from_slot, *to_slot, e->target, e->source))
                out.push_back(std::move(*bound));
        }
    }
    return out;
}

}  // namespace pelmanor

/*
 * Turns the variables of a matched path pattern into one path cell per row. bind_path_kernel
 * resolves the names to slots once, then writes either the compact one-edge form or the value
 * general_path assembles. BindPathOp runs the kernel over the rows of its input operator, while
 * run_batch_plan calls it directly.
 */
#include "cypher/operators/bind_path.h"

#include <optional>

#include "cypher/exec/build_operator.h"

namespace pelmanor {

std::optional<std::pair<NodeId, NodeId>> relationship_ends(const Value& v) {
    if (v.is(ValueKind::Edge)) return std::pair{v.as_edge().source, v.as_edge().target};
    if (v.is(ValueKind::EdgeRef)) return std::pair{v.as_edge_ref().source, v.as_edge_ref().target};
    return std::nullopt;
}

namespace {

// Nodes and relationships are appended in pattern order, with a list expanded into its hops. For
// end nodes 1 and 3 and the list [1 to 2, 2 to 3], the nodes become 1, 2, 3 and the edges are the
// two hops.
Slot general_path(const Row& row, const std::vector<std::optional<std::size_t>>& node_slots,
                  const std::vector<std::optional<std::size_t>>& rel_slots) {
    PathValue path;
    if (!node_slots.empty() && node_slots[0]) path.nodes.push_back(slot_to_value(row[*node_slots[0]]));
    for (std::size_t i = 0; i < rel_slots.size(); ++i) {
        if (!rel_slots[i]) {
            path.edges.push_back(Value());
        } else {
            Value rel = slot_to_value(row[*rel_slots[i]]);
            if (!rel.is(ValueKind::List)) {
                path.edges.push_back(std::move(rel));
            } else if (rel.as_list().empty()) {
                continue;  // zero hops: the next node is the one before
            } else {
                NodeId current = 0;
                if (!path.nodes.empty())
                    if (auto id = path.nodes.back().node_id()) current = *id;
                Value::List& hops = rel.mut_list();
                for (std::size_t h = 0; h < hops.size(); ++h) {
                    // The ends are copied out before the next line moves the hop away.
                    const auto ends = relationship_ends(hops[h]);
                    path.edges.push_back(std::move(hops[h]));
                    if (!ends) continue;
                    // The hop leads to whichever end is not the current node: an edge stored 1 to
                    // 2 and reached at 2 leads to 1, and a self-loop stays where it is.
                    const NodeId next = ends->first != current ? ends->first : ends->second;
                    // The last hop's far node is left out, as the next node variable supplies it
                    // below.
                    if (h + 1 < hops.size()) path.nodes.push_back(Value::node_ref(next));
                    current = next;
                }
            }
        }
        if (i + 1 < node_slots.size() && node_slots[i + 1]) path.nodes.push_back(slot_to_value(row[*node_slots[i + 1]]));
    }
    return value_to_slot(Value::path(std::move(path)));
}

}  // namespace

std::vector<Row> bind_path_kernel(std::vector<Row> rows, const std::string& variable,
                                  std::span<const std::string> node_variables,
                                  std::span<const std::string> relationship_variables, const Frame& frame) {
    const auto path_slot = frame_slot_of(frame, variable);
    if (!path_slot) return rows;
    std::vector<std::optional<std::size_t>> node_slots, rel_slots;
    for (const std::string& n : node_variables) node_slots.push_back(frame_slot_of(frame, n));
    for (const std::string& r : relationship_variables) rel_slots.push_back(frame_slot_of(frame, r));
    const bool one_hop_names = node_slots.size() == 2 && rel_slots.size() == 1 && node_slots[0] && node_slots[1] &&
                               rel_slots[0];
    for (Row& row : rows) {
        if (one_hop_names) {
            const Slot& a = row[*node_slots[0]];
            const Slot& b = row[*node_slots[1]];
            const Slot& r = row[*rel_slots[0]];
            if (a.tag() == SlotTag::NodeRef && b.tag() == SlotTag::NodeRef && r.tag() == SlotTag::EdgeRef) {
                // The first argument tells whether the edge is stored starting at `a`: an edge 5
                // to 3 with `a` = 3 gives false.
                row.set(*path_slot, Slot::single_edge_path(r.edge_source() == a.as_node_ref(), r.edge_type_id(),
                                                           a.as_node_ref(), b.as_node_ref(), r.edge_id()));
                continue;
            }
        }
        row.set(*path_slot, general_path(row, node_slots, rel_slots));
    }
    return rows;
}

// The plan must be a BindPath node and must outlive the operator, which keeps a reference into it.
BindPathOp::BindPathOp(const Plan& plan)
    : RowKernelOperator(build_operator(*plan.as<Plan::BindPath>()->input)), p_(*plan.as<Plan::BindPath>()) {}

std::vector<Row> BindPathOp::apply(std::vector<Row> rows, const Frame& frame) {
    return bind_path_kernel(std::move(rows), p_.variable, p_.nodes, p_.rels, frame);
}

}  // namespace pelmanor

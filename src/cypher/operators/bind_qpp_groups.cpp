/*
 * Rebuilds the node sequence walked by a repeated pattern from its start node and its
 * relationships. For each row the kernel reads the start with start_node and the edges with
 * repetitions, then walks them, collecting the node before and after each hop. BindQppGroupsOp
 * wraps the kernel as an operator, while run_batch_plan calls it directly.
 */
#include "cypher/operators/bind_qpp_groups.h"

#include "cypher/exec/build_operator.h"

namespace pelmanor {

namespace {

std::optional<NodeId> start_node(const Slot& s) {
    if (s.tag() == SlotTag::NodeRef) return s.as_node_ref();
    if (s.tag() == SlotTag::Boxed) return s.boxed_value().node_id();
    return std::nullopt;
}

// The (source, target) pairs of the repetitions, or none when they cannot be determined.
std::optional<std::vector<std::pair<NodeId, NodeId>>> repetitions(const Slot& s) {
    std::vector<std::pair<NodeId, NodeId>> pairs;
    // A lone edge reference counts as one repetition.
    if (s.tag() == SlotTag::EdgeRef) {
        pairs.emplace_back(s.edge_source(), s.edge_target());
        return pairs;
    }
    if (s.tag() != SlotTag::Boxed || !s.boxed_value().is(ValueKind::List)) return std::nullopt;
    for (const Value& e : s.boxed_value().as_list()) {
        if (!e.is(ValueKind::EdgeRef)) return std::nullopt;
        pairs.emplace_back(e.as_edge_ref().source, e.as_edge_ref().target);
    }
    // An empty list is an answer, not a failure: zero repetitions give two empty lists rather than
    // Null.
    return pairs;
}

}  // namespace

std::vector<Row> bind_qpp_groups_kernel(std::vector<Row> rows, const std::string& start_variable,
                                        const std::string& relationship_variable,
                                        const std::optional<std::string>& src, const std::optional<std::string>& dst,
                                        const Frame& frame) {
    const auto start_slot = frame_slot_of(frame, start_variable);
    const auto rel_slot = frame_slot_of(frame, relationship_variable);
    if (!start_slot || !rel_slot) return rows;
    const auto src_slot = frame_slot_of_given(frame, src);
    const auto dst_slot = frame_slot_of_given(frame, dst);
    for (Row& row : rows) {
        const auto start = start_node(row[*start_slot]);
        const auto reps = repetitions(row[*rel_slot]);
        if (!start || !reps) {
            // Null is written out so that a value the cell held before does not remain.
            if (src_slot) row.set(*src_slot, Slot());
            if (dst_slot) row.set(*dst_slot, Slot());
            continue;
        }
        Value::List starts, ends;
        NodeId current = *start;
        for (const auto& [source, target] : *reps) {
            // Edges may be stored against the walk. From node 1 with edges 1 to 2 and 3 to 2, the
            // starts become 1, 2 and the ends 2, 3.
            const NodeId next = source == current ? target : source;
            starts.push_back(Value::node_ref(current));
            ends.push_back(Value::node_ref(next));
            current = next;
        }
        if (src_slot) row.set(*src_slot, value_to_slot(Value::list(std::move(starts))));
        if (dst_slot) row.set(*dst_slot, value_to_slot(Value::list(std::move(ends))));
    }
    return rows;
}

// The operator keeps a reference into the plan, so the plan must outlive it.
BindQppGroupsOp::BindQppGroupsOp(const Plan& plan)
    : RowKernelOperator(build_operator(*plan.as<Plan::BindQppGroups>()->input)), p_(*plan.as<Plan::BindQppGroups>()) {}

std::vector<Row> BindQppGroupsOp::apply(std::vector<Row> rows, const Frame& frame) {
    return bind_qpp_groups_kernel(std::move(rows), p_.from, p_.rel, p_.src, p_.dst, frame);
}

}  // namespace pelmanor

/*
 * Produces at most one row: the first call of next turns the id expression into a NodeId, looks
 * that node up directly instead of scanning, and binds it in the variable's slot.
 */
#include "cypher/operators/node_by_id_seek.h"

#include <cmath>

#include "cypher/eval/evaluator.h"
#include "cypher/eval/label_names.h"
#include "cypher/operators/node_index_scan.h"
#include "cypher/operators/slots.h"

namespace pelmanor {

bool node_exists_with_label(const GraphView& graph, NodeId id, const std::optional<std::string>& label) {
    auto node = graph.node(id);
    if (!node) return false;
    if (!label) return true;
    const auto& labels = (*node)->labels;
    return labels_contain_name(std::span<const InternId>(labels.data(), labels.size()), graph, *label);
}

NextRow NodeByIdSeekOp::next(GraphView& graph, const Frame& frame) {
    if (done_) return std::optional<Row>{};
    // Set before anything can fail, so a call after an error or a miss ends the stream instead of
    // evaluating again.
    done_ = true;
    auto slot = required_slot(frame, plan_.variable);
    if (!slot) return cypher_fail(std::move(slot.error()));
    auto value = eval_expr(plan_.id_expr, row_acquire(frame.width()), graph, frame);
    if (!value) return cypher_fail(std::move(value.error()));
    // id(n) = 1.0 holds for node 1, so an integral Float seeks like the Integer it equals.
    std::optional<NodeId> wanted;
    if (value->is(ValueKind::Integer) && value->as_int() >= 0) wanted = static_cast<NodeId>(value->as_int());
    if (value->is(ValueKind::Float)) {
        const double f = value->as_float();
        // The range test comes before the cast, which is undefined for a double outside the
        // target's range; NaN fails the first comparison and infinity the second. So 3.0 seeks
        // node 3, while 3.5 fails the floor test and matches nothing.
        if (f >= 0.0 && f < 18446744073709551616.0 && std::floor(f) == f) wanted = static_cast<NodeId>(f);
    }
    if (!wanted) return std::optional<Row>{};
    const NodeId id = *wanted;
    if (!node_exists_with_label(graph, id, plan_.label)) return std::optional<Row>{};
    return std::optional<Row>(node_row(frame, *slot, id));
}

}  // namespace pelmanor

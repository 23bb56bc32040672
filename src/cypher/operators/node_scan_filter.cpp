/*
 * Tests node ids in turn and returns a row for the next one that passes, resuming from position_
 * on the following call. The ids come from a morsel if there is one, else from the label or the
 * whole graph.
 */
#include "cypher/operators/node_scan_filter.h"

#include "cypher/exec/morsel_cell.h"
#include "cypher/exec/node_filter.h"
#include "cypher/operators/slots.h"

namespace pelmanor {

NextRow NodeScanFilterOp::next(GraphView& graph, const Frame& frame) {
    if (!ids_) {
        auto slot = required_slot(frame, scan_.variable);
        if (!slot) return cypher_fail(std::move(slot.error()));
        slot_ = *slot;
        ids_ = take_morsel();
        if (!ids_) ids_ = scan_.label ? graph.nodes_with_label(*scan_.label) : graph.node_ids();
        work_ = row_acquire(frame.width());
    }
    const std::vector<NodeId>& ids = *ids_;
    while (position_ < ids.size()) {
        // The check keeps the look-ahead inside the list near its end.
        if (position_ + kNodePrefetchDistance < ids.size()) graph.prefetch_node(ids[position_ + kNodePrefetchDistance]);
        const NodeId id = ids[position_++];
        work_[slot_] = Slot::node_ref(id);
        auto passes = predicate_.holds(work_, graph, frame);
        if (!passes) return cypher_fail(std::move(passes.error()));
        if (!*passes) continue;
        Row row = row_acquire(frame.width());
        // Built anew, since work_ is overwritten by the next node tested.
        row[slot_] = Slot::node_ref(id);
        return std::optional<Row>(std::move(row));
    }
    return std::optional<Row>{};
}

}  // namespace pelmanor

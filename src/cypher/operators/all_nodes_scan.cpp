/*
 * Produces one row per node id, either singly or in blocks. The id list is fetched on the first
 * call of next or next_batch, and both continue from the same slot, list and position.
 */
#include "cypher/operators/all_nodes_scan.h"

#include "cypher/exec/morsel_cell.h"
#include "cypher/operators/slots.h"

namespace pelmanor {

CypherResult<void> AllNodesScanOp::start(GraphView& graph, const Frame& frame) {
    auto slot = required_slot(frame, plan_.variable);
    if (!slot) return cypher_fail(std::move(slot.error()));
    slot_ = *slot;
    // A morsel, when there is one, takes precedence over the graph; otherwise the label, if set,
    // narrows the scan.
    ids_ = take_morsel();
    if (!ids_) ids_ = plan_.label ? graph.nodes_with_label(*plan_.label) : graph.node_ids();
    return {};
}

NextRow AllNodesScanOp::next(GraphView& graph, const Frame& frame) {
    if (!ids_) {
        if (auto ok = start(graph, frame); !ok) return cypher_fail(std::move(ok.error()));
    }
    // An empty optional marks the end, which an empty id list reaches at once.
    if (position_ >= ids_->size()) return std::optional<Row>{};
    Row row = row_acquire(frame.width());
    row[slot_] = Slot::node_ref((*ids_)[position_++]);
    return std::optional<Row>(std::move(row));
}

}  // namespace pelmanor

namespace pelmanor {

CypherResult<bool> AllNodesScanOp::next_batch(GraphView& graph, const Frame& frame, RowBlock& batch,
                                              std::size_t max) {
    if (!ids_) {
        if (auto ok = start(graph, frame); !ok) return cypher_fail(std::move(ok.error()));
    }
    return batch.push_node_rows(*ids_, position_, slot_, frame.width(), max);
}

}  // namespace pelmanor

/*
 * Gathers the ids of all listed types on the first call, then yields one row per call from that
 * list. The position and the second-pass flag carry the scan between calls, so an operator runs
 * through its list once.
 */
#include "cypher/operators/edge_type_scan.h"

#include <algorithm>

namespace pelmanor {

NextRow EdgeTypeScanOp::next(GraphView& graph, const Frame& frame) {
    // The list is not read again later: relationships created after the first call do not join the
    // scan.
    if (!ids_) {
        ids_.emplace();
        for (std::size_t i = 0; i < plan_.edge_types.size(); ++i) {
            const std::string& type = plan_.edge_types[i];
            // A type listed twice matches a relationship once, as in an expansion.
            if (std::find(plan_.edge_types.begin(), plan_.edge_types.begin() + static_cast<std::ptrdiff_t>(i),
                          type) != plan_.edge_types.begin() + static_cast<std::ptrdiff_t>(i)) {
                continue;
            }
            std::vector<EdgeId> of_type = graph.edges_with_type(type);
            ids_->insert(ids_->end(), of_type.begin(), of_type.end());
        }
    }
    while (position_ < ids_->size()) {
        auto edge = graph.edge((*ids_)[position_]);
        // An id that can no longer be read is skipped; clearing the flag makes the next
        // relationship start in its stored orientation.
        if (!edge) {
            ++position_;
            second_pass_ = false;
            continue;
        }
        const EdgeRecord& e = edge->get();
        NodeId from = e.source, to = e.target;
        if (plan_.direction == Direction::Incoming) std::swap(from, to);
        // A self-loop is one row under Both, as an expansion from its node sees it once.
        if (plan_.direction == Direction::Both && e.source != e.target) {
            // For 1 to 2 under Both, the first call yields (1, 2) and keeps the position; the
            // second yields (2, 1) and moves on.
            if (second_pass_) std::swap(from, to);
            second_pass_ = !second_pass_;
            if (!second_pass_) ++position_;
        } else {
            ++position_;
        }
        Row row = row_acquire(frame.width());
        if (auto s = frame_slot_of(frame, plan_.from)) row[*s] = Slot::node_ref(from);
        if (!plan_.rel.empty())
            if (auto s = frame_slot_of(frame, plan_.rel)) row[*s] = Slot::edge_ref(e.id, e.edge_type, e.source, e.target);
        if (auto s = frame_slot_of(frame, plan_.to)) row[*s] = Slot::node_ref(to);
        return std::optional<Row>(std::move(row));
    }
    return std::optional<Row>{};
}

}  // namespace pelmanor

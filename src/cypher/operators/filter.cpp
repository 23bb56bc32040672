#include "cypher/operators/filter.h"

#include <algorithm>

#include "cypher/eval/evaluator.h"
#include "cypher/exec/deadline.h"
#include "cypher/exec/morsel_cell.h"
#include "cypher/exec/node_filter.h"
#include "cypher/operators/expand.h"
#include "cypher/operators/slots.h"

namespace pelmanor {

namespace {

thread_local std::uint64_t compiled_rows = 0;

}  // namespace

std::uint64_t filter_compiled_rows() noexcept { return compiled_rows; }

std::optional<bool> FilterOp::integer_test(const Row& row, GraphView& graph) {
    const auto& reads = integers_.reads;
    for (std::size_t r = 0; r < reads.size(); ++r) {
        const Slot& s = row[reads[r].slot];
        if (s.tag() != SlotTag::NodeRef) return std::nullopt;
        const NodeId id = s.as_node_ref();
        std::uint8_t present = 0;
        if (!graph.node_properties_columns(std::span<const NodeId>(&id, 1),
                                           std::span<const InternId>(&reads[r].key, 1),
                                           std::span<std::int64_t>(&ints_[r], 1),
                                           std::span<std::uint8_t>(&present, 1)) ||
            present == 0)
            return std::nullopt;  // absent, another kind, or a failing read: the evaluator decides
    }
    count_filter_integer_path_rows(1);
    return integers_.holds(ints_);
}

void FilterOp::prepare(GraphView& graph, const Frame& frame) {
    compiled_for_ = &frame;
    integers_ = integer_conjunction(predicate_, graph, frame);
    ints_.assign(integers_.reads.size(), 0);
}

CypherResult<bool> FilterOp::passes(const Row& row, GraphView& graph, const Frame& frame) {
    if (!integers_.empty()) {
        if (auto decided = integer_test(row, graph)) return *decided;
    }
    auto keep = compiled_.holds(row, graph, frame);
    if (compiled_.compiled() && compiled_predicates_enabled()) ++compiled_rows;
    return keep;
}

NextRow FilterOp::next_scanned(GraphView& graph, const Frame& frame) {
    if (!ids_) {
        auto slot = required_slot(frame, scan_->variable);
        if (!slot) return cypher_fail(std::move(slot.error()));
        slot_ = *slot;
        ids_ = take_morsel();
        if (!ids_) ids_ = scan_->label ? graph.nodes_with_label(*scan_->label) : graph.node_ids();
    }
    // The integer comparisons are read straight from the records when they all read the scanned node.
    direct_tests_ = !integers_.empty() && integers_.reads_only(slot_);
    if (const DenseIdMap<NodeRecord>* records = graph.node_records(); records != nullptr)
        return next_from_records(*records, graph, frame);
    const std::vector<NodeId>& ids = *ids_;
    const std::size_t n = ids.size();
    while (position_ < n) {
        // Rows that fail the test are never handed out, so the deadline is checked here as well.
        if (position_ > 0 && position_ % kDeadlineCheckRows == 0) {
            if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
        }
        if (position_ + kNodePrefetchDistance < n) graph.prefetch_node(ids[position_ + kNodePrefetchDistance]);
        if (scratch_.size() != frame.width()) scratch_ = row_acquire(frame.width());
        scratch_[slot_] = Slot::node_ref(ids[position_++]);
        auto keep = passes(scratch_, graph, frame);
        if (!keep) return cypher_fail(std::move(keep.error()));
        if (*keep) return std::optional<Row>(std::move(scratch_));
    }
    return std::optional<Row>{};
}

// The same walk over the records themselves: each node's record is found in the table without a call
// through the view, its integers are compared in place, and a node the comparisons cannot decide is handed
// to the general path with its record, so the program reads it without looking it up again.
NextRow FilterOp::next_from_records(const DenseIdMap<NodeRecord>& records, GraphView& graph, const Frame& frame) {
    const std::vector<NodeId>& ids = *ids_;
    const std::size_t n = ids.size();
    std::uint64_t decided = 0;
    auto hand_out = [&](NodeId id) {
        count_filter_integer_path_rows(decided);
        if (scratch_.size() != frame.width()) scratch_ = row_acquire(frame.width());
        scratch_[slot_].set_node_ref(id);
        return std::optional<Row>(std::move(scratch_));
    };
    while (position_ < n) {
        // Rows that fail the test are never handed out, so the deadline is checked here as well.
        if (position_ > 0 && position_ % kDeadlineCheckRows == 0) {
            if (auto ok = check_query_deadline(); !ok) {
                count_filter_integer_path_rows(decided);
                return cypher_fail(std::move(ok.error()));
            }
        }
        const std::size_t stop = std::min(n, (position_ / kDeadlineCheckRows + 1) * kDeadlineCheckRows);
        while (position_ < stop) {
            if (position_ + kNodePrefetchDistance < n) records.prefetch(ids[position_ + kNodePrefetchDistance]);
            const NodeId id = ids[position_++];
            const NodeRecord* record = records.get(id);
            if (direct_tests_ && record != nullptr) {
                if (const std::optional<bool> verdict = integers_.test_record(record->properties, ints_)) {
                    ++decided;
                    if (*verdict) return hand_out(id);
                    continue;
                }
            }
            if (scratch_.size() != frame.width()) scratch_ = row_acquire(frame.width());
            scratch_[slot_].set_node_ref(id);
            ExprKeyCache& keys = compiled_.keys();
            keys.record = record;
            keys.record_id = id;
            auto keep = compiled_.holds(scratch_, graph, frame);
            keys.record = nullptr;
            if (compiled_.compiled() && compiled_predicates_enabled()) ++compiled_rows;
            if (!keep) {
                count_filter_integer_path_rows(decided);
                return cypher_fail(std::move(keep.error()));
            }
            if (*keep) return hand_out(id);
        }
    }
    count_filter_integer_path_rows(decided);
    return std::optional<Row>{};
}

NextRow FilterOp::next(GraphView& graph, const Frame& frame) {
    if (compiled_for_ != &frame) prepare(graph, frame);
    if (scan_ != nullptr) return next_scanned(graph, frame);
    for (;;) {
        auto row = child_->next(graph, frame);
        if (!row || !*row) return row;
        auto keep = passes(**row, graph, frame);
        if (!keep) return cypher_fail(std::move(keep.error()));
        if (*keep) return row;
    }
}

}  // namespace pelmanor

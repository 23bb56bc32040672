/*
 * Drops the rows a predicate rejects, taking them either from a child operator or from its own
 * walk over node ids. next() and next_batch() call prepare() when the frame's address is new, then
 * turn to scan_nodes() if a scan is set and to the child otherwise. scan_nodes() fixes the id list
 * on the first pull and hands over to scan_records() or scan_view(), which advance the shared
 * position_ so that a later pull resumes after the last node tested. Stored integers are tried
 * first, and a row they cannot decide goes to the compiled predicate.
 */
#include "cypher/operators/filter.h"

#include <algorithm>

#include "cypher/eval/evaluator.h"
#include "cypher/eval/property_column.h"
#include "cypher/exec/deadline.h"
#include "cypher/exec/morsel_cell.h"
#include "cypher/operators/expand.h"
#include "cypher/operators/node_filter.h"
#include "cypher/operators/slots.h"

namespace pelmanor {

namespace {

// One counter per thread, so it needs no synchronisation; rows settled by the integer comparisons
// are not counted in it.
thread_local std::uint64_t compiled_rows = 0;

}  // namespace

std::uint64_t filter_compiled_rows() noexcept { return compiled_rows; }

// Fills ints_ with one single-node, single-key column read per entry, then evaluates the
// conjunction over the filled array. An empty result means undecided, not false, and passes() must
// then ask the evaluator. A slot without the NodeRef tag is undecided too, even if it boxes a
// node.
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

// Slot numbers belong to one frame, so what is derived from them is rebuilt together here. ints_
// gets one cell per read because integer_test() writes ints_[r] without growing it.
void FilterOp::prepare(GraphView& graph, const Frame& frame) {
    compiled_for_ = &frame;
    integers_ = integer_conjunction(predicate_, graph, frame);
    ints_.assign(integers_.reads.size(), 0);
    ahead_.prepare(predicate_, frame);
    read_slots_.clear();
    for (const IntegerConjunction::Read& r : integers_.reads)
        if (std::find(read_slots_.begin(), read_slots_.end(), r.slot) == read_slots_.end()) read_slots_.push_back(r.slot);
    if (const ExprProgram* program = compiled_.program(frame)) {
        for (std::size_t slot : expr_program_node_slots(*program))
            if (std::find(read_slots_.begin(), read_slots_.end(), slot) == read_slots_.end()) read_slots_.push_back(slot);
    }
}

// Works in two stages, since the property bytes can be found only through the record. The far
// row's record is requested first; by the time that row is at half the distance, the record should
// have arrived and get() can follow it to the bytes. With a distance of 8, testing row 10 requests
// the record of row 18 and the bytes of row 14. Rows past the end, short rows and slots without a
// node reference are skipped.
void FilterOp::read_ahead(const DenseIdMap<NodeRecord>& records, RowBlock& batch, std::size_t i) const {
    const std::size_t far = i + kNodePrefetchDistance;
    const std::size_t near = i + kNodePrefetchDistance / 2;
    for (std::size_t slot : read_slots_) {
        if (far < batch.size() && slot < batch[far].size() && batch[far][slot].tag() == SlotTag::NodeRef)
            records.prefetch(batch[far][slot].as_node_ref());
        if (near < batch.size() && slot < batch[near].size() && batch[near][slot].tag() == SlotTag::NodeRef) {
            if (const NodeRecord* record = records.get(batch[near][slot].as_node_ref()))
                __builtin_prefetch(record->properties.bytes.data());
        }
    }
}

CypherResult<bool> FilterOp::passes(const Row& row, GraphView& graph, const Frame& frame) {
    if (!integers_.empty()) {
        if (auto decided = integer_test(row, graph)) return *decided;
    }
    auto keep = compiled_.holds(row, graph, frame);
    if (compiled_.compiled() && compiled_predicates_enabled()) ++compiled_rows;
    return keep;
}

template <typename Emit>
CypherResult<bool> FilterOp::scan_nodes(GraphView& graph, const Frame& frame, std::size_t max, Emit&& emit) {
    // The ids are taken once and then walked by position_: a morsel if one is handed out,
    // otherwise the nodes of the label or of the whole graph. If the slot lookup fails, ids_ stays
    // empty and a later pull tries again.
    if (!ids_) {
        auto slot = required_slot(frame, scan_->variable);
        if (!slot) return cypher_fail(std::move(slot.error()));
        slot_ = *slot;
        ids_ = take_morsel();
        if (!ids_) ids_ = scan_->label ? graph.nodes_with_label(*scan_->label) : graph.node_ids();
    }
    // The integer comparisons are read straight from the records when they all read the scanned node.
    direct_tests_ = !integers_.empty() && integers_.reads_only(slot_);
    // anchor_slot() is an optional, and an empty one compares unequal to any slot, so a predicate
    // without an anchor leaves this false.
    ahead_scanned_ = ahead_.anchor_slot() == slot_;
    if (const DenseIdMap<NodeRecord>* records = graph.node_records(); records != nullptr)
        return scan_records(*records, graph, frame, max, emit);
    return scan_view(graph, frame, max, emit);
}

template <typename Emit>
CypherResult<bool> FilterOp::scan_view(GraphView& graph, const Frame& frame, std::size_t max, Emit& emit) {
    const std::vector<NodeId>& ids = *ids_;
    const std::size_t n = ids.size();
    std::size_t passed = 0;
    while (position_ < n) {
        // Checked before the next node is touched, so true is returned only while nodes remain.
        // With 5 ids and max 2, passes at positions 1 and 4 leave position_ at 5; the loop ends
        // and the answer is false.
        if (passed == max) return true;
        // Rows that fail the test are never handed out, so the deadline is checked here as well.
        if (position_ > 0 && position_ % kDeadlineCheckRows == 0) {
            if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
        }
        if (position_ + kNodePrefetchDistance < n) graph.prefetch_node(ids[position_ + kNodePrefetchDistance]);
        if (ahead_scanned_ && position_ + kAnchoredReadAheadRows < n) ahead_.touch(graph, ids[position_ + kAnchoredReadAheadRows]);
        if (scratch_.size() != frame.width()) scratch_ = row_acquire(frame.width());
        // The position moves on before the test, so a node whose test fails with an error is not
        // tested again by a later pull.
        const NodeId id = ids[position_++];
        scratch_[slot_].set_node_ref(id);
        auto keep = passes(scratch_, graph, frame);
        if (!keep) return cypher_fail(std::move(keep.error()));
        if (*keep) {
            emit(id);
            ++passed;
        }
    }
    return false;
}

// The same walk over the records themselves: each node's record is found in the table without a call
// through the view, its integers are compared in place, and a node the comparisons cannot decide is handed
// to the general path with its record, so the program reads it without looking it up again.
template <typename Emit>
CypherResult<bool> FilterOp::scan_records(const DenseIdMap<NodeRecord>& records, GraphView& graph,
                                          const Frame& frame, std::size_t max, Emit& emit) {
    const std::vector<NodeId>& ids = *ids_;
    const std::size_t n = ids.size();
    // Decided nodes are tallied locally and reported once per call, so each return below has to
    // report the tally first.
    std::uint64_t decided = 0;
    std::size_t passed = 0;
    const auto pass = [&](NodeId id) {
        emit(id);
        return ++passed == max;
    };
    while (position_ < n) {
        // Rows that fail the test are never handed out, so the deadline is checked here as well.
        if (position_ > 0 && position_ % kDeadlineCheckRows == 0) {
            if (auto ok = check_query_deadline(); !ok) {
                count_filter_integer_path_rows(decided);
                return cypher_fail(std::move(ok.error()));
            }
        }
        // The inner loop runs up to the next multiple of the check interval, which spares it a
        // deadline test per node. With an interval of 1000 and position 1500, stop is (1 + 1) *
        // 1000 = 2000, or n if that is smaller.
        const std::size_t stop = std::min(n, (position_ / kDeadlineCheckRows + 1) * kDeadlineCheckRows);
        while (position_ < stop) {
            if (position_ + kNodePrefetchDistance < n) records.prefetch(ids[position_ + kNodePrefetchDistance]);
            if (ahead_scanned_ && position_ + kAnchoredReadAheadRows < n)
                ahead_.touch(graph, ids[position_ + kAnchoredReadAheadRows]);
            const NodeId id = ids[position_++];
            const NodeRecord* record = records.get(id);
            // A missing record or an empty verdict falls through to the general path below; a
            // verdict of either kind finishes the node here.
            if (direct_tests_ && record != nullptr) {
                if (const std::optional<bool> verdict = integers_.test_record(record->properties, ints_)) {
                    ++decided;
                    if (*verdict && pass(id)) {
                        count_filter_integer_path_rows(decided);
                        return position_ < n;
                    }
                    continue;
                }
            }
            if (scratch_.size() != frame.width()) scratch_ = row_acquire(frame.width());
            scratch_[slot_].set_node_ref(id);
            // The record travels through the key cache of the compiled predicate, paired with its
            // id. The pointer is cleared right after the call, ahead of the error check, so that
            // no exit leaves it behind for a later evaluation.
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
            if (*keep && pass(id)) {
                count_filter_integer_path_rows(decided);
                return position_ < n;
            }
        }
    }
    count_filter_integer_path_rows(decided);
    return false;
}

NextRow FilterOp::next(GraphView& graph, const Frame& frame) {
    if (compiled_for_ != &frame) prepare(graph, frame);
    if (scan_ != nullptr) {
        // The passing node's row is the test row itself.
        NextRow result(std::in_place);
        auto scanned = scan_nodes(graph, frame, 1, [&](NodeId id) {
            // A node decided on its record never went through scratch_, and an earlier pull may
            // have moved the row out, so the width is checked again before the slot is written.
            if (scratch_.size() != frame.width()) scratch_ = row_acquire(frame.width());
            scratch_[slot_].set_node_ref(id);
            result->emplace(std::move(scratch_));
        });
        if (!scanned) result = cypher_fail(std::move(scanned.error()));
        return result;
    }
    for (;;) {
        // Rows that fail the test never come out: the rows tested are charged as work.
        if (auto ok = charge_work(1); !ok) return cypher_fail(std::move(ok.error()));
        auto row = child_->next(graph, frame);
        if (!row || !*row) return row;
        auto keep = passes(**row, graph, frame);
        if (!keep) return cypher_fail(std::move(keep.error()));
        if (*keep) return row;
    }
}

CypherResult<bool> FilterOp::next_batch(GraphView& graph, const Frame& frame, RowBlock& batch, std::size_t max) {
    if (compiled_for_ != &frame) prepare(graph, frame);
    if (scan_ != nullptr) {
        const std::size_t width = frame.width();
        return scan_nodes(graph, frame, max, [&](NodeId id) { batch.push_nulls(width)[slot_].set_node_ref(id); });
    }
    for (;;) {
        const std::size_t before = batch.size();
        auto more = child_->next_batch(graph, frame, batch, max);
        // The extra 1 charges the pull itself, so a child that keeps returning empty blocks still
        // uses up work: 10 new rows cost 11. If the charge fails, the untested rows are taken off
        // again.
        if (auto ok = charge_work(batch.size() - before + 1); !ok) {
            batch.truncate(before);
            return cypher_fail(std::move(ok.error()));
        }
        // The rows are tested in order; the passing ones move up over those that failed.
        std::size_t kept = before;
        const bool ahead = ahead_.anchor_slot().has_value();
        // The first rows are requested up front, because the loop below only asks for the row a
        // fixed distance ahead of the current one.
        if (ahead)
            for (std::size_t i = before; i < std::min(batch.size(), before + kAnchoredReadAheadRows); ++i)
                ahead_.touch(graph, batch[i]);
        const DenseIdMap<NodeRecord>* records = read_slots_.empty() ? nullptr : graph.node_records();
        for (std::size_t i = before; i < batch.size(); ++i) {
            if (ahead && i + kAnchoredReadAheadRows < batch.size()) ahead_.touch(graph, batch[i + kAnchoredReadAheadRows]);
            if (records != nullptr) read_ahead(*records, batch, i);
            auto keep = passes(batch[i], graph, frame);
            if (!keep) {
                // Rows that passed before the failing one stay in the batch; the failing row and
                // those after it are removed.
                batch.truncate(kept);
                return cypher_fail(std::move(keep.error()));
            }
            if (!*keep) continue;
            // Swapping the cells keeps both buffers in the batch instead of copying a row. With
            // before at 2 and rows 3 and 5 of 2 to 5 passing, they move to places 2 and 3, and the
            // batch is cut to 4 rows.
            if (i != kept) std::swap(batch[kept].cells(), batch[i].cells());
            ++kept;
        }
        batch.truncate(kept);
        // The child's error is reported only after the rows it had already appended were tested,
        // so an error of the predicate on one of them comes first.
        if (!more) return cypher_fail(std::move(more.error()));
        // Pulls again when a block lost all its rows but the child has more, so true comes with at
        // least one new row.
        if (!*more || kept > before) return *more;
    }
}

}  // namespace pelmanor

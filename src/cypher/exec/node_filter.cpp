#include "cypher/exec/node_filter.h"

#include "cypher/exec/deadline.h"

namespace pelmanor {

namespace {

bool bit(const std::vector<std::uint64_t>& bits, NodeId id) {
    return (bits[id >> 6] >> (id & 63)) & 1;
}

void set_bit(std::vector<std::uint64_t>& bits, NodeId id) {
    bits[id >> 6] |= std::uint64_t{1} << (id & 63);
}

// Tests every listed node in the store's own order, where the records lie one after the other in memory,
// and keeps the passing ids in listing order. Answers false, leaving the ids as they were, when that cannot
// be done: the predicate does not compile, the view cannot list its records, or the predicate failed on
// some node (the listing order then decides which failure comes first).
CypherResult<bool> filter_in_store_order(std::vector<NodeId>& ids, std::size_t slot, CompiledPredicate& predicate,
                                         const GraphView& graph, const Frame& frame) {
    const ExprProgram* program = predicate.program(frame);
    if (program == nullptr || ids.empty()) return false;
    const std::uint64_t bound = graph.next_node_id();
    std::vector<std::uint64_t> listed((bound + 63) / 64), passed((bound + 63) / 64);
    for (NodeId id : ids) {
        if (id >= bound) return false;
        set_bit(listed, id);
    }
    Row row = row_acquire(frame.width());
    ExprKeyCache& keys = predicate.keys();
    bool failed = false;
    std::optional<CypherError> timed_out;
    std::size_t visited = 0;
    const bool listed_all = graph.for_each_node_record([&](const NodeRecord& record) {
        const NodeId id = record.id;
        if (id >= bound || !bit(listed, id)) return true;
        if (++visited % kDeadlineCheckRows == 0) {
            if (auto ok = check_query_deadline(); !ok) {
                timed_out = std::move(ok.error());
                return false;
            }
        }
        row[slot] = Slot::node_ref(id);
        keys.record = &record;
        keys.record_id = id;
        auto keep = run_expr_program(*program, row.slots(), graph, keys);
        if (!keep) {
            failed = true;
            return false;
        }
        if (*keep) set_bit(passed, id);
        return true;
    });
    keys.record = nullptr;
    if (!listed_all || failed) return false;
    if (timed_out) return cypher_fail(std::move(*timed_out));
    std::size_t kept = 0;
    for (NodeId id : ids)
        if (bit(passed, id)) ids[kept++] = id;
    ids.resize(kept);
    return true;
}

}  // namespace

CypherResult<void> filter_node_ids(std::vector<NodeId>& ids, std::size_t slot, CompiledPredicate& predicate,
                                   const GraphView& graph, const Frame& frame, std::optional<std::size_t> max_kept) {
    if (!max_kept) {
        auto done = filter_in_store_order(ids, slot, predicate, graph, frame);
        if (!done) return cypher_fail(std::move(done.error()));
        if (*done) return {};
    }
    Row row = row_acquire(frame.width());
    const std::size_t n = ids.size();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n && (!max_kept || kept < *max_kept); ++i) {
        if (i > 0 && i % kDeadlineCheckRows == 0) {
            if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
        }
        if (i + kNodePrefetchDistance < n) graph.prefetch_node(ids[i + kNodePrefetchDistance]);
        const NodeId id = ids[i];
        row[slot] = Slot::node_ref(id);
        auto keep = predicate.holds(row, graph, frame);
        if (!keep) return cypher_fail(std::move(keep.error()));
        if (*keep) ids[kept++] = id;
    }
    ids.resize(kept);
    return {};
}

}  // namespace pelmanor

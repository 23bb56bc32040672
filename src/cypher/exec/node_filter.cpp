#include "cypher/exec/node_filter.h"

#include "cypher/exec/deadline.h"

namespace pelmanor {

CypherResult<void> filter_node_ids(std::vector<NodeId>& ids, std::size_t slot, CompiledPredicate& predicate,
                                   const GraphView& graph, const Frame& frame, std::optional<std::size_t> max_kept) {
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

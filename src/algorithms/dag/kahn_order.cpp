/*
 * Orders nodes so that each comes after all its predecessors, by counting down unvisited incoming
 * relationships. A cycle is no error here: the order just stays short, and callers test complete()
 * and build the failure with cycle_detected.
 */
#include "algorithms/dag/kahn_order.h"

#include <fmt/format.h>

#include <cstdint>

namespace pelmanor {

AlgoResult<KahnOrder> kahn_order(const AlgorithmGraph& graph, const std::vector<NodeId>& ids, bool check_each) {
    const std::uint64_t bound = graph.node_id_bound();
    auto remaining = allocate_algorithm_buffer<std::uint32_t>(bound, 0, "in-degree counters");
    if (!remaining) return algo_fail(std::move(remaining.error()));
    std::uint32_t* counter = remaining->data();
    KahnOrder result;
    result.node_count = ids.size();
    // The order doubles as the queue: the front is the next node not yet taken. Every node enters it at
    // most once, so it never outgrows the ids.
    try {
        result.order.reserve(ids.size());
    } catch (const std::bad_alloc&) {
        return algo_fail(allocation_failed("topological order", ids.size()));
    }
    for (NodeId u : ids) counter[u] = graph.in_degree(u);
    for (NodeId u : ids)
        if (counter[u] == 0) result.order.push_back(u);
    // The size is read again on each turn because the visit below appends to the same vector.
    for (std::size_t front = 0; front < result.order.size(); ++front) {
        const NodeId u = result.order[front];
        if (check_each)
            if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
        for_each_out_target(graph, u, [&](NodeId v) {
            // A counter at 0 belongs to a node already queued or to an id not listed; decrementing
            // it would wrap the unsigned value.
            if (v >= bound || counter[v] == 0) return;
            if (--counter[v] == 0) result.order.push_back(v);
        });
    }
    return result;
}

// For 1 -> 2, 2 -> 3, 3 -> 2 only node 1 is ordered, so the text says 1 of 3.
AlgoError cycle_detected(std::string_view algorithm, const KahnOrder& order) {
    return AlgoError::other(fmt::format("{} requires a DAG; cycle detected ({} of {} nodes ordered)", algorithm,
                                        order.order.size(), order.node_count));
}

}  // namespace pelmanor

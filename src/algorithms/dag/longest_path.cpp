/*
 * Scores each node with the largest cost of a path ending at it, by one sweep over the nodes in
 * Kahn's order. The ordering has to succeed completely first, because a cost is final only once
 * all predecessors have been taken. The deadline is looked at before and after the ordering, not
 * within the sweep.
 */
#include "algorithms/dag/longest_path.h"

#include <limits>

#include "algorithms/dag/kahn_order.h"

namespace pelmanor {

namespace {

OwnConfigReader<NodeScores> longest_path_reader() { return without_own_config<NodeScores>(longest_path_compute); }

}  // namespace

AlgoResult<NodeScores> longest_path_compute(const AlgorithmGraph& graph) {
    const std::uint64_t bound = graph.node_id_bound();
    const std::vector<NodeId> ids = graph.node_ids();
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    if (ids.empty()) {
        auto none = allocate_algorithm_buffer<double>(bound, kNaN, "longest path costs");
        if (!none) return algo_fail(std::move(none.error()));
        return NodeScores{std::move(*none), "score"};
    }
    if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
    auto order = kahn_order(graph, ids, false);
    if (!order) return algo_fail(std::move(order.error()));
    if (!order->complete()) return algo_fail(cycle_detected("longestPath", *order));
    if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));

    // Costs start at 0.0, the empty path, and not at NaN, because no candidate compares greater
    // than NaN. The membership flags therefore have to record which ids are projected until the
    // end.
    auto costs = allocate_algorithm_buffer<double>(bound, 0.0, "longest path costs");
    if (!costs) return algo_fail(std::move(costs.error()));
    auto present = allocate_algorithm_buffer<std::uint8_t>(bound, 0, "longest path membership");
    if (!present) return algo_fail(std::move(present.error()));
    double* cost = costs->data();
    for (NodeId u : ids) (*present)[u] = 1;
    const bool unweighted = graph.is_unweighted();
    auto relax = [&](NodeId v, double candidate) {
        // A NaN candidate compares false and never replaces.
        if (v < bound && (*present)[v] != 0 && candidate > cost[v]) cost[v] = candidate;
    };
    // With 1 -> 2 of weight 2, 2 -> 3 of weight 3 and 1 -> 3 of weight 4, node 3 is first offered
    // 4 and then 2 + 3 = 5, and keeps 5. A candidate below 0.0 never replaces the starting cost.
    for (NodeId u : order->order) {
        const double c = cost[u];
        if (unweighted) {
            // The raw entries are used only for their targets, so each step costs 1.0 here; a
            // projection without raw adjacency falls through to the visitor and its weights.
            if (auto raw = graph.raw_out_edges(u)) {
                for (const AdjacencyEntry& entry : *raw) relax(entry.neighbor, c + 1.0);
                continue;
            }
        }
        graph.for_each_out_neighbor(u, [&](NodeId v, EdgeId, double w) { relax(v, w + c); });
    }
    // Only now can the slots outside the projection take their NaN.
    for (NodeId v = 0; v < bound; ++v)
        if ((*present)[v] == 0) cost[v] = kNaN;
    return NodeScores{std::move(*costs), "score"};
}

AlgoResult<AlgoRows> longest_path_run_live(AlgoConfigMap config, GraphView& graph, RunMode mode,
                                           const RequestedColumns& requested) {
    return run_live_algorithm<NodeScores>(config, graph, mode, requested, longest_path_reader());
}

AlgoResult<AlgoRows> longest_path_run_on_graph(AlgoConfigMap config, const AlgorithmGraph& graph, RunMode mode,
                                               const RequestedColumns& requested) {
    return run_algorithm_on_graph<NodeScores>(config, graph, mode, requested, longest_path_reader());
}

AlgorithmEntries longest_path_entries() { return algorithm_entries<NodeScores>(longest_path_reader()); }

}  // namespace pelmanor

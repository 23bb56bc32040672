/*
 * Scores each projected node by its index in the order that kahn_order returns. The score buffer
 * starts as NaN and is filled only once that order is known to be complete, so a cyclic projection
 * gives an error and no partial scores. The runners and the entries all reach the same compute
 * function through one reader.
 */
#include "cypher/algorithms/dag/topological_sort.h"

#include <limits>

#include "cypher/algorithms/dag/kahn_order.h"

namespace pelmanor {

namespace {

OwnConfigReader<NodeScores> topological_sort_reader() {
    return without_own_config<NodeScores>(topological_sort_compute);
}

}  // namespace

AlgoResult<NodeScores> topological_sort_compute(const AlgorithmGraph& graph) {
    const std::uint64_t bound = graph.node_id_bound();
    const std::vector<NodeId> ids = graph.node_ids();
    auto positions = allocate_algorithm_buffer<double>(bound, std::numeric_limits<double>::quiet_NaN(),
                                                       "topological positions");
    if (!positions) return algo_fail(std::move(positions.error()));
    // An empty projection succeeds with every slot still NaN.
    if (ids.empty()) return NodeScores{std::move(*positions), "score"};
    if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
    auto order = kahn_order(graph, ids, true);
    if (!order) return algo_fail(std::move(order.error()));
    if (!order->complete()) return algo_fail(cycle_detected("topologicalSort", *order));
    // Inverts the order into a lookup by node id: the order 4, 1, 7 stores 0 in slot 4, 1 in slot
    // 1 and 2 in slot 7.
    for (std::size_t i = 0; i < order->order.size(); ++i) (*positions)[order->order[i]] = static_cast<double>(i);
    return NodeScores{std::move(*positions), "score"};
}

AlgoResult<AlgoRows> topological_sort_run_live(AlgoConfigMap config, GraphView& graph, RunMode mode,
                                               const RequestedColumns& requested) {
    return run_live_algorithm<NodeScores>(config, graph, mode, requested, topological_sort_reader());
}

AlgoResult<AlgoRows> topological_sort_run_on_graph(AlgoConfigMap config, const AlgorithmGraph& graph,
                                                   RunMode mode, const RequestedColumns& requested) {
    return run_algorithm_on_graph<NodeScores>(config, graph, mode, requested, topological_sort_reader());
}

AlgorithmEntries topological_sort_entries() { return algorithm_entries<NodeScores>(topological_sort_reader()); }

}  // namespace pelmanor

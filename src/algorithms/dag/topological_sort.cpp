/*
 * Scores the nodes of an acyclic projection either by position in Kahn's order or by longest hop
 * distance from a source. Both computations start from ordered_nodes, which prepares the score
 * slots and turns a cycle into an error, so they differ only in how they fill the slots. The
 * reader picks one of them from the configuration.
 */
#include "algorithms/dag/topological_sort.h"

#include <cmath>
#include <limits>

#include "algorithms/dag/kahn_order.h"

namespace pelmanor {

namespace {

// An absent key, a value of another kind such as the number 1, and false all lead to the plain
// positions.
OwnConfigReader<NodeScores> topological_sort_reader() {
    return [](AlgoConfigMap config) -> AlgoResult<Computation<NodeScores>> {
        // Only a Boolean true selects the second flavour.
        const Value* mode = config_find(config, "__gds_mode");
        if (mode != nullptr && mode->is(ValueKind::Bool) && mode->as_bool())
            return Computation<NodeScores>(topological_distance_compute);
        return Computation<NodeScores>(topological_sort_compute);
    };
}

// Kahn's order of the projection, or the cycle failure; `scores` gets NaN slots for every id.
AlgoResult<KahnOrder> ordered_nodes(const AlgorithmGraph& graph, std::vector<double>& scores) {
    const std::vector<NodeId> ids = graph.node_ids();
    auto slots = allocate_algorithm_buffer<double>(graph.node_id_bound(), std::numeric_limits<double>::quiet_NaN(),
                                                   "topological positions");
    if (!slots) return algo_fail(std::move(slots.error()));
    scores = std::move(*slots);
    // A default order has no nodes and a count of 0, so both callers skip their loops and return
    // the NaN slots as they are.
    if (ids.empty()) return KahnOrder{};
    if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
    // Asks for a deadline check at each node taken, so a long ordering can be stopped midway.
    auto order = kahn_order(graph, ids, true);
    if (!order) return algo_fail(std::move(order.error()));
    if (!order->complete()) return algo_fail(cycle_detected("topologicalSort", *order));
    return order;
}

}  // namespace

AlgoResult<NodeScores> topological_sort_compute(const AlgorithmGraph& graph) {
    std::vector<double> positions;
    auto order = ordered_nodes(graph, positions);
    if (!order) return algo_fail(std::move(order.error()));
    for (std::size_t i = 0; i < order->order.size(); ++i) positions[order->order[i]] = static_cast<double>(i);
    return NodeScores{std::move(positions), "score"};
}

AlgoResult<NodeScores> topological_distance_compute(const AlgorithmGraph& graph) {
    std::vector<double> distances;
    auto order = ordered_nodes(graph, distances);
    if (!order) return algo_fail(std::move(order.error()));
    // Projected nodes need a number before the sweep, since no comparison with NaN is true. The
    // slots still NaN afterwards are outside the projection, and the same rule keeps the sweep
    // from ever writing to them.
    for (NodeId u : order->order)
        if (std::isnan(distances[u])) distances[u] = 0.0;
    // Every in-neighbour of a node comes before it in the order, so its distance is final when it is read.
    for (NodeId u : order->order) {
        // With 1 -> 2, 2 -> 3 and 1 -> 3, node 1 offers 1 to both others, then node 2 offers 1 + 1
        // = 2 to node 3, which ends at 2. Parallel relationships offer the same value again and
        // change nothing.
        const double next = distances[u] + 1.0;
        for_each_out_target(graph, u, [&](NodeId v) {
            if (v < distances.size() && distances[v] < next) distances[v] = next;
        });
    }
    return NodeScores{std::move(distances), "score"};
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

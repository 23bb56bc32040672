#include "algorithms/paths/dijkstra.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "algorithms/paths/step_source.h"

namespace pelmanor {

namespace {

// Dijkstra's order when every step costs 1: the nodes at one distance are settled in ascending id order,
// and each new node keeps the first of them that reaches it. So the search goes level by level, each level
// sorted, without a heap; it stops once the target is reached, since nothing can change its path then.
AlgoResult<void> unit_cost_levels(const StepSource& steps, ShortestPathTree& tree, NodeId source,
                                  std::optional<NodeId> target) {
    const std::uint64_t bound = tree.distance.size();
    double* distance = tree.distance.data();
    std::vector<NodeId> level{source};
    std::vector<NodeId> next;
    distance[source] = 0.0;
    if (target && *target == source) return {};
    for (double d = 0.0; !level.empty(); d += 1.0) {
        if (auto ok = check_algorithm_deadline(); !ok) return ok;
        std::sort(level.begin(), level.end());
        bool found = false;
        for (NodeId u : level) {
            steps.visit(u, [&](NodeId v, EdgeId edge, double) {
                if (v >= bound || std::isfinite(distance[v])) return;
                tree.set(v, d + 1.0, u, edge);
                next.push_back(v);
                found = found || (target && v == *target);
            });
            if (found) return {};
        }
        level.clear();
        std::swap(level, next);
    }
    return {};
}

}  // namespace

AlgoResult<PathResult> dijkstra_compute(const AlgorithmGraph& graph, const DijkstraConfig& config) {
    const std::uint64_t bound = graph.node_id_bound();
    const NodeId source = config.source;
    if (source >= bound || !graph.contains_node(source)) return PathResult{};
    auto allocated = allocate_shortest_path_tree(bound);
    if (!allocated) return algo_fail(std::move(allocated.error()));
    ShortestPathTree tree = std::move(*allocated);
    double* distance = tree.distance.data();
    // Without a target nearly every relationship the source reaches is read: copy the weights first.
    auto steps = StepSource::create(graph, !config.target);
    if (!steps) return algo_fail(std::move(steps.error()));
    if (graph.is_unweighted()) {
        if (auto done = unit_cost_levels(*steps, tree, source, config.target); !done)
            return algo_fail(std::move(done.error()));
        return shortest_path_result(std::move(tree), source, config.target);
    }

    CostHeap heap;
    distance[source] = 0.0;
    heap.push(0.0, source);
    while (!heap.empty()) {
        const auto [d, u] = heap.pop();
        if (d > distance[u]) continue;
        if (config.target && u == *config.target) break;
        if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
        const auto negative = steps->visit(u, [&](NodeId v, EdgeId edge, double w) {
            // A NaN candidate compares false and never replaces.
            if (v < bound && distance[v] > d + w) {
                tree.set(v, d + w, u, edge);
                heap.push(d + w, v);
            }
        });
        if (negative)
            return algo_fail(negative_weight_error("Dijkstra requires non-negative edge weights; saw", *negative));
    }
    return shortest_path_result(std::move(tree), source, config.target);
}

AlgorithmEntries dijkstra_entries() {
    return algorithm_entries<PathResult>(with_own_config(parse_source_target_config, dijkstra_compute));
}

}  // namespace pelmanor

/*
 * Computes shortest paths with negative weights by relaxing the steps of queued nodes until no
 * distance drops. Three arrays indexed by node id accompany the tree: path lengths to detect a
 * negative cycle, lowering counts for its error message, and flags that keep a node from being
 * queued twice. The tree becomes a result only after the worklist has run empty.
 */
#include "algorithms/paths/bellman_ford.h"

#include <fmt/format.h>

#include <deque>
#include <utility>

#include "algorithms/paths/step_source.h"
#include "algorithms/paths/unweighted_search.h"

namespace pelmanor {

AlgoResult<PathResult> bellman_ford_compute(const AlgorithmGraph& graph, const BellmanFordConfig& config) {
    const std::uint64_t bound = graph.node_id_bound();
    const NodeId source = config.source;
    if (source >= bound || !graph.contains_node(source)) return PathResult{};
    if (graph.is_unweighted()) return unweighted_path_search(graph, source, config.target);

    const std::uint64_t limit = graph.node_count();
    auto steps = StepSource::create(graph, true);
    if (!steps) return algo_fail(std::move(steps.error()));
    auto allocated = allocate_shortest_path_tree(bound);
    if (!allocated) return algo_fail(std::move(allocated.error()));
    ShortestPathTree tree = std::move(*allocated);
    // Relationships of each node's current best path, and how often its distance was lowered.
    auto lengths = allocate_algorithm_buffer<std::uint32_t>(bound, 0, "path lengths");
    if (!lengths) return algo_fail(std::move(lengths.error()));
    auto lowerings = allocate_algorithm_buffer<std::uint32_t>(bound, 0, "lowering counts");
    if (!lowerings) return algo_fail(std::move(lowerings.error()));
    auto queued = allocate_algorithm_buffer<std::uint8_t>(bound, 0, "worklist flags");
    if (!queued) return algo_fail(std::move(queued.error()));
    double* distance = tree.distance.data();

    std::deque<NodeId> worklist;
    distance[source] = 0.0;
    worklist.push_back(source);
    (*queued)[source] = 1;
    while (!worklist.empty()) {
        const NodeId u = worklist.front();
        // The flag is cleared before the steps are visited, so a node whose distance drops later,
        // even through its own loop, can be queued again.
        worklist.pop_front();
        (*queued)[u] = 0;
        if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
        const double d = distance[u];
        const std::uint32_t length = (*lengths)[u];
        std::optional<NodeId> cycle;
        steps->visit_all(u, [&](NodeId v, EdgeId edge, double w) {
            // Once a cycle is noted the remaining steps are ignored, and the error is raised after
            // the visit.
            if (cycle || v >= bound) return;
            const double candidate = d + w;
            // Written as a negation so that a NaN candidate, which compares false, is turned away
            // too.
            if (!(distance[v] > candidate)) return;
            tree.set(v, candidate, u, edge);
            std::uint32_t& lowered = (*lowerings)[v];
            if (lowered != 0xFFFFFFFFu) ++lowered;
            (*lengths)[v] = length == 0xFFFFFFFFu ? length : length + 1;
            // Take 3 nodes, 0 to 1 with weight 1 and 1 to 0 with weight -2. Node 1 gets length 1,
            // node 0 length 2, then node 1 length 3, which reaches the limit after node 1 was
            // lowered twice.
            if ((*lengths)[v] >= limit) {
                cycle = v;
                return;
            }
            if ((*queued)[v] == 0) {
                (*queued)[v] = 1;
                worklist.push_back(v);
            }
        });
        if (cycle)
            return algo_fail(AlgoError::other(fmt::format("negative cycle reachable from source (node {} relaxed {} times)",
                                                          *cycle, (*lowerings)[*cycle])));
    }
    return shortest_path_result(std::move(tree), source, config.target);
}

AlgorithmEntries bellman_ford_entries() {
    return algorithm_entries<PathResult>(with_own_config(parse_source_target_config, bellman_ford_compute));
}

}  // namespace pelmanor

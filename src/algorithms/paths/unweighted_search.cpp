#include "algorithms/paths/unweighted_search.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace pelmanor {

namespace {

constexpr double kUnreached = std::numeric_limits<double>::infinity();

// Expands every frontier node once per level: through the store's adjacency when the source's is given
// (then every node's is), through the projection's visit otherwise. `reach(v, from, edge)` answers
// whether v is new; new nodes form the next frontier in the order met.
template <typename Reach>
AlgoResult<void> expand_levels(const AlgorithmGraph& graph, NodeId source, Reach&& reach, auto&& on_level) {
    const std::uint64_t bound = graph.node_id_bound();
    const bool raw = graph.raw_out_edges(source).has_value();
    const std::size_t room = std::max<std::uint64_t>(256, bound / 16);
    std::vector<NodeId> frontier;
    std::vector<NodeId> next;
    frontier.reserve(room);
    next.reserve(room);
    frontier.push_back(source);
    while (!frontier.empty()) {
        if (auto ok = check_algorithm_deadline(); !ok) return ok;
        on_level();
        for (NodeId u : frontier) {
            if (raw) {
                auto span = graph.raw_out_edges(u);
                if (!span) continue;
                for (const AdjacencyEntry& e : *span)
                    if (e.neighbor < bound && reach(e.neighbor, u, e.edge)) next.push_back(e.neighbor);
            } else {
                graph.for_each_out_neighbor(u, [&](NodeId v, EdgeId edge, double) {
                    if (v < bound && reach(v, u, edge)) next.push_back(v);
                });
            }
        }
        frontier.clear();
        std::swap(frontier, next);
    }
    return {};
}

}  // namespace

AlgoResult<PathResult> unweighted_path_search(const AlgorithmGraph& graph, NodeId source,
                                              std::optional<NodeId> target) {
    const std::uint64_t bound = graph.node_id_bound();
    ShortestPathTree tree;
    if (target) {
        auto allocated = allocate_shortest_path_tree(bound);
        if (!allocated) return algo_fail(std::move(allocated.error()));
        tree = std::move(*allocated);
    } else {
        // Levels alone: the paths carry no lists, so no predecessors are kept.
        auto levels = allocate_algorithm_buffer<double>(bound, kUnreached, "levels");
        if (!levels) return algo_fail(std::move(levels.error()));
        tree.distance = std::move(*levels);
    }
    double* level_of = tree.distance.data();
    level_of[source] = 0.0;
    double level = 0.0;
    auto done = expand_levels(
        graph, source,
        [&](NodeId v, NodeId from, EdgeId edge) {
            if (level_of[v] != kUnreached) return false;
            if (target)
                tree.set(v, level, from, edge);
            else
                level_of[v] = level;
            return true;
        },
        [&] { level += 1.0; });
    if (!done) return algo_fail(std::move(done.error()));
    PathResult out = shortest_path_result(std::move(tree), source, target);
    out.with_lists = target.has_value();
    return out;
}

}  // namespace pelmanor

/*
 * Finds fewest-hop distances from one source by expanding whole levels at a time. One level loop
 * serves two kinds of result, each supplying its own callbacks for marking nodes and advancing the
 * level. With a target, a full tree with parents is kept so that the path can be rebuilt; without
 * one, a single level number per node is enough, and the records carry only end points and cost.
 */
#include "cypher/algorithms/paths/unweighted_search.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace pelmanor {

namespace {

constexpr std::uint32_t kUnreached = 0xFFFFFFFFu;

// Expands every frontier node once per level: through the store's adjacency when the source's is given
// (then every node's is), through the projection's visit otherwise. `reach(v, from, edge)` answers
// whether v is new; new nodes form the next frontier in the order met.
template <typename Reach>
AlgoResult<void> expand_levels(const AlgorithmGraph& graph, NodeId source, Reach&& reach, auto&& on_level) {
    const std::uint64_t bound = graph.node_id_bound();
    // The access method is settled once from the source and then used for every node of the
    // search.
    const bool raw = graph.raw_out_edges(source).has_value();
    // Starting room is a sixteenth of the id range but at least 256: a bound of 16000 reserves
    // 1000 entries, a bound of 1600 reserves 256.
    const std::size_t room = std::max<std::uint64_t>(256, bound / 16);
    std::vector<NodeId> frontier;
    std::vector<NodeId> next;
    frontier.reserve(room);
    next.reserve(room);
    frontier.push_back(source);
    while (!frontier.empty()) {
        if (auto ok = check_algorithm_deadline(); !ok) return ok;
        // Called before the expansion, so the level already equals the depth of the nodes about to
        // be found: 1 while the source is expanded.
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
        // Clearing before the swap hands an empty vector to next while both keep their capacity.
        frontier.clear();
        std::swap(frontier, next);
    }
    return {};
}

}  // namespace

AlgoResult<PathRecords> unweighted_path_search(const AlgorithmGraph& graph, NodeId source,
                                               std::optional<NodeId> target) {
    const std::uint64_t bound = graph.node_id_bound();
    if (target) {
        auto tree = allocate_shortest_path_tree(bound);
        if (!tree) return algo_fail(std::move(tree.error()));
        // The source must be below the bound. Its zero distance also stops a cycle from reaching
        // it again.
        tree->distance[source] = 0.0;
        double level = 0.0;
        auto done = expand_levels(
            graph, source,
            [&](NodeId v, NodeId from, EdgeId edge) {
                // An infinite distance marks a node as unreached; the first level to reach it is
                // the shortest, so later arrivals are refused.
                if (tree->distance[v] != std::numeric_limits<double>::infinity()) return false;
                tree->set(v, level, from, edge);
                return true;
            },
            [&] { level += 1.0; });
        if (!done) return algo_fail(std::move(done.error()));
        return shortest_path_records(*tree, source, target);
    }
    auto levels = allocate_algorithm_buffer<std::uint32_t>(bound, kUnreached, "levels");
    if (!levels) return algo_fail(std::move(levels.error()));
    std::vector<std::uint32_t>& level_of = *levels;
    level_of[source] = 0;
    std::uint32_t level = 0;
    auto done = expand_levels(
        graph, source,
        [&](NodeId v, NodeId, EdgeId) {
            if (level_of[v] != kUnreached) return false;
            level_of[v] = level;
            return true;
        },
        // The level count stays at its largest value once there.
        [&] { level = level == kUnreached - 1 ? level : level + 1; });
    if (!done) return algo_fail(std::move(done.error()));
    // Counting first lets the records be reserved exactly, at the price of a second pass over the
    // ids.
    std::uint64_t reached = 0;
    for (NodeId v = 0; v < bound; ++v)
        if (v != source && level_of[v] != kUnreached) ++reached;
    PathRecords out;
    out.reserve(reached);
    // Records come out in ascending node id order, not in the order of discovery.
    for (NodeId v = 0; v < bound; ++v) {
        if (v == source || level_of[v] == kUnreached) continue;
        PathRecord& rec = out.emplace_back();
        rec.source_node_id = source;
        rec.target_node_id = v;
        rec.total_cost = static_cast<double>(level_of[v]);
    }
    return out;
}

}  // namespace pelmanor

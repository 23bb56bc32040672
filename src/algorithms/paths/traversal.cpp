/*
 * Runs breadth-first and depth-first searches that share one record, `SearchTree`, and differ only
 * in how they pick the next node. Each run checks the source, starts the tree with it, and calls
 * `discover` once per new node, which fixes that node's depth and predecessor for good.
 * `tree_result` then turns the tree and the discovery order into the answer. Both searches take
 * out-neighbours from the raw adjacency when the graph offers it and from the projection's visit
 * otherwise.
 */
#include "algorithms/paths/traversal.h"

#include <algorithm>
#include <utility>

namespace pelmanor {

namespace {

// The search tree of one run: the tree's distance of a node is its depth (hops from the source); the
// nodes in discovery order, the source first.
struct SearchTree {
    ShortestPathTree tree;
    std::vector<NodeId> order;

    bool discovered(NodeId v) const { return tree.reached(v); }
    double depth(NodeId v) const { return tree.distance[v]; }
    // `from` must have been discovered already, since v's depth is read off it: a parent at depth
    // 2 puts v at 3.
    void discover(NodeId v, NodeId from, EdgeId edge) {
        tree.set(v, tree.distance[from] + 1.0, from, edge);
        order.push_back(v);
    }
};

// The source must be below `bound`, as it indexes the arrays directly; callers make sure of this
// with `startable`.
AlgoResult<SearchTree> start_tree(std::uint64_t bound, NodeId source) {
    auto tree = allocate_shortest_path_tree(bound);
    if (!tree) return algo_fail(std::move(tree.error()));
    SearchTree search{std::move(*tree), {}};
    search.tree.distance[source] = 0.0;
    search.order.push_back(source);
    return search;
}

// The target's path when it was discovered, or every discovered node's in discovery order.
PathResult tree_result(SearchTree search, const TraversalConfig& config) {
    PathResult out;
    out.source = config.source;
    if (config.target) {
        // A target that was not discovered leaves the target list empty, which is not an error.
        if (search.discovered(*config.target)) out.targets.push_back(*config.target);
    } else {
        // The source is always the first entry, so skipping one element is valid even when nothing
        // else was found.
        out.targets.assign(search.order.begin() + 1, search.order.end());
    }
    // The tree is moved out last because the check for the target above still reads it.
    out.tree = std::move(search.tree);
    return out;
}

bool startable(const AlgorithmGraph& graph, NodeId source) {
    return source < graph.node_id_bound() && graph.contains_node(source);
}

// The node's neighbours with their relationships, in adjacency order.
std::vector<std::pair<NodeId, EdgeId>> neighbor_list(const AlgorithmGraph& graph, NodeId u) {
    std::vector<std::pair<NodeId, EdgeId>> out;
    if (auto raw = graph.raw_out_edges(u)) {
        out.reserve(raw->size());
        for (const AdjacencyEntry& e : *raw) out.emplace_back(e.neighbor, e.edge);
        return out;
    }
    graph.for_each_out_neighbor(u, [&](NodeId v, EdgeId edge, double) { out.emplace_back(v, edge); });
    return out;
}

}  // namespace

AlgoResult<TraversalConfig> parse_traversal_config(AlgoConfigMap map) {
    auto source = read_source_node(map);
    if (!source) return algo_fail(std::move(source.error()));
    auto target = read_optional_node(map, "targetNodeId");
    if (!target) return algo_fail(std::move(target.error()));
    auto depth = config_get_integer(map, "maxDepth", -1);
    if (!depth) return algo_fail(algo_error_from_config(depth.error()));
    TraversalConfig config{*source, *target, std::nullopt};
    // A negative depth, the default included, leaves the limit unset; 0 is a real limit that
    // allows the source alone.
    if (*depth >= 0) config.max_depth = *depth;
    return config;
}

AlgoResult<PathResult> bfs_compute(const AlgorithmGraph& graph, const TraversalConfig& config) {
    // A source that is not in the graph gives an empty result instead of an error.
    if (!startable(graph, config.source)) return PathResult{};
    const std::uint64_t bound = graph.node_id_bound();
    auto started = start_tree(bound, config.source);
    if (!started) return algo_fail(std::move(started.error()));
    SearchTree& tree = *started;
    std::vector<NodeId> layer{config.source};
    std::vector<NodeId> next;
    // When the source is its own target the loop is skipped and the tree holds just the source.
    bool found = config.target && *config.target == config.source;
    while (!found) {
        // All nodes of a layer share one depth, so the first speaks for all. With a limit of 2,
        // the layer at depth 2 is not expanded. The layer is never empty here, as an empty `next`
        // ends the loop below.
        if (config.max_depth && tree.depth(layer.front()) >= static_cast<double>(*config.max_depth)) break;
        if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
        // Answers whether the search must stop taking neighbours.
        auto reach = [&](NodeId u, NodeId v, EdgeId edge) {
            // Nodes are marked when met and not when expanded, so a node with several parents
            // enters `next` once, under the first of them.
            if (v >= bound || tree.discovered(v)) return false;
            tree.discover(v, u, edge);
            next.push_back(v);
            found = config.target && v == *config.target;
            return found;
        };
        for (NodeId u : layer) {
            if (auto raw = graph.raw_out_edges(u)) {
                for (const AdjacencyEntry& e : *raw)
                    if (reach(u, e.neighbor, e.edge)) break;
            } else {
                graph.for_each_out_neighbor(u, [&](NodeId v, EdgeId edge, double) {
                    // The visit goes on after the target is met, so the flag has to be tested
                    // here. Another call to `reach` could discover a further node and set `found`
                    // back to false.
                    if (!found) reach(u, v, edge);
                });
            }
            if (found) break;
        }
        if (next.empty()) break;
        // Swapping and clearing lets both vectors keep their capacity from layer to layer.
        std::swap(layer, next);
        next.clear();
    }
    return tree_result(std::move(tree), config);
}

AlgoResult<PathResult> dfs_compute(const AlgorithmGraph& graph, const TraversalConfig& config) {
    if (!startable(graph, config.source)) return PathResult{};
    const std::uint64_t bound = graph.node_id_bound();
    auto started = start_tree(bound, config.source);
    if (!started) return algo_fail(std::move(started.error()));
    SearchTree& tree = *started;
    // One entered node: its neighbours, listed on entry, and the position to resume from when the
    // search comes back to it. An explicit stack keeps long paths off the call stack.
    struct Frame {
        std::vector<std::pair<NodeId, EdgeId>> neighbors;
        NodeId node;
        std::size_t next = 0;
    };
    std::vector<Frame> stack;
    if (!(config.target && *config.target == config.source))
        stack.push_back(Frame{neighbor_list(graph, config.source), config.source});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next >= top.neighbors.size()) {
            stack.pop_back();
            continue;
        }
        // The position moves on before any descent, so the frame resumes at its next neighbour.
        const auto [v, edge] = top.neighbors[top.next++];
        if (v >= bound || tree.discovered(v)) continue;
        // The node is left undiscovered, which lets a shallower branch take it later. With a limit
        // of 2, a neighbour of a node at depth 2 would be at 3 and is skipped.
        if (config.max_depth && tree.depth(top.node) + 1.0 > static_cast<double>(*config.max_depth)) continue;
        tree.discover(v, top.node, edge);
        if (config.target && v == *config.target) break;
        if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
        // Pushing may reallocate the stack and leave `top` dangling, so this has to be the last
        // step of the round.
        stack.push_back(Frame{neighbor_list(graph, v), v});
    }
    return tree_result(std::move(tree), config);
}

AlgorithmEntries bfs_entries() {
    return algorithm_entries<PathResult>(with_own_config(parse_traversal_config, bfs_compute));
}

AlgorithmEntries dfs_entries() {
    return algorithm_entries<PathResult>(with_own_config(parse_traversal_config, dfs_compute));
}

}  // namespace pelmanor

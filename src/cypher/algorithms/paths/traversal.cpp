/*
 * Runs breadth-first and depth-first searches from one source, with an optional target and depth
 * limit. Both fill the same search tree, in which a depth of 0 or more doubles as the visited
 * mark, so a node keeps the parent that first reached it. When the search ends, the parent links
 * are followed back to the source to build the path records: one for the target if it was reached,
 * or one per discovered node in discovery order when no target is set. A source outside the
 * projection gives an empty result, not an error.
 */
#include "cypher/algorithms/paths/traversal.h"

#include <algorithm>
#include <utility>

namespace pelmanor {

namespace {

// The search tree of one run: the depth (-1 unreached), parent and parent relationship of every node
// id, and the nodes in discovery order, the source first.
struct SearchTree {
    std::vector<std::int32_t> depth;
    std::vector<std::uint32_t> parent;
    std::vector<EdgeId> parent_edge;
    std::vector<NodeId> order;

    // Expects v to be unreached and from to have its depth already, since the new depth is taken
    // from it.
    void discover(NodeId v, NodeId from, EdgeId edge) {
        depth[v] = depth[from] + 1;
        parent[v] = static_cast<std::uint32_t>(from);
        parent_edge[v] = edge;
        order.push_back(v);
    }
};

// The source must be below bound, because its slot is written without a check; both searches test
// this first with startable.
AlgoResult<SearchTree> start_tree(std::uint64_t bound, NodeId source) {
    SearchTree tree;
    auto depth = allocate_algorithm_buffer<std::int32_t>(bound, -1, "search depths");
    if (!depth) return algo_fail(std::move(depth.error()));
    auto parent = allocate_algorithm_buffer<std::uint32_t>(bound, kNoPredecessor, "search parents");
    if (!parent) return algo_fail(std::move(parent.error()));
    auto edge = allocate_algorithm_buffer<EdgeId>(bound, kNoEdge, "search parent relationships");
    if (!edge) return algo_fail(std::move(edge.error()));
    tree.depth = std::move(*depth);
    tree.parent = std::move(*parent);
    tree.parent_edge = std::move(*edge);
    // Depth 0 marks the source as visited, so a cycle back to it cannot give it a parent.
    tree.depth[source] = 0;
    tree.order.push_back(source);
    return tree;
}

// The tree path from the source to v, costs counting hops; nothing when the parent chain breaks.
void tree_path(const SearchTree& tree, NodeId source, NodeId v, PathRecords& out) {
    PathRecord rec;
    NodeId at = v;
    rec.node_ids.push_back(at);
    while (at != source) {
        const std::uint32_t from = tree.parent[at];
        // A chain with more nodes than there are id slots must repeat one, so the size test ends
        // the walk even if the links formed a loop. In either case no record is added.
        if (from == kNoPredecessor || rec.node_ids.size() > tree.parent.size()) return;
        rec.edge_ids.push_back(tree.parent_edge[at]);
        at = from;
        rec.node_ids.push_back(at);
    }
    // The walk collected everything from v back to the source, while records run from the source
    // to v.
    std::reverse(rec.node_ids.begin(), rec.node_ids.end());
    std::reverse(rec.edge_ids.begin(), rec.edge_ids.end());
    rec.costs.reserve(rec.node_ids.size());
    // A path of three nodes gets costs 0, 1, 2 and, with its two relationships, a total of 2.
    for (std::size_t i = 0; i < rec.node_ids.size(); ++i) rec.costs.push_back(static_cast<double>(i));
    rec.source_node_id = source;
    rec.target_node_id = v;
    rec.total_cost = static_cast<double>(rec.edge_ids.size());
    out.push_back(std::move(rec));
}

PathRecords tree_records(const SearchTree& tree, const TraversalConfig& config) {
    PathRecords out;
    if (config.target) {
        const NodeId t = *config.target;
        // The target comes from the config and may lie outside the id range, so the bound is
        // tested before its depth is read. An unreached target gives no records.
        if (t < tree.depth.size() && tree.depth[t] >= 0) tree_path(tree, config.source, t, out);
        return out;
    }
    // The order holds at least the source, so the subtraction cannot wrap; the loop starts at 1 to
    // leave the source out.
    out.reserve(tree.order.size() - 1);
    for (std::size_t i = 1; i < tree.order.size(); ++i) tree_path(tree, config.source, tree.order[i], out);
    return out;
}

bool startable(const AlgorithmGraph& graph, NodeId source) {
    // The range test comes first so that contains_node is asked only about ids below the bound.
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
    auto target = read_optional_target_node(map);
    if (!target) return algo_fail(std::move(target.error()));
    auto depth = config_get_integer(map, "maxDepth", -1);
    if (!depth) return algo_fail(algo_error_from_config(depth.error()));
    TraversalConfig config{*source, *target, std::nullopt};
    // A negative maxDepth, including the default of -1, leaves the search unlimited, while 0 keeps
    // it at the source.
    if (*depth >= 0) config.max_depth = *depth;
    return config;
}

AlgoResult<PathRecords> bfs_compute(const AlgorithmGraph& graph, const TraversalConfig& config) {
    if (!startable(graph, config.source)) return PathRecords{};
    const std::uint64_t bound = graph.node_id_bound();
    auto started = start_tree(bound, config.source);
    if (!started) return algo_fail(std::move(started.error()));
    SearchTree& tree = *started;
    std::vector<NodeId> layer{config.source};
    std::vector<NodeId> next;
    // When the target is the source, the loop is skipped and the result is a single path of one
    // node and cost 0.
    bool found = config.target && *config.target == config.source;
    while (!found) {
        // All nodes of a layer share one depth, so the first stands for them all. With a limit of
        // 2, the layer at depth 2 is not expanded.
        if (config.max_depth && tree.depth[layer.front()] >= *config.max_depth) break;
        if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
        // Answers whether the search must stop taking neighbours.
        auto reach = [&](NodeId u, NodeId v, EdgeId edge) {
            if (v >= bound || tree.depth[v] >= 0) return false;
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
                    // The visitor has no way to end the visit early, so once the target is found
                    // the remaining neighbours are passed over by this flag.
                    if (!found) reach(u, v, edge);
                });
            }
            if (found) break;
        }
        // Stopping here also keeps the layer non-empty, which the front() call above needs.
        if (next.empty()) break;
        std::swap(layer, next);
        next.clear();
    }
    return tree_records(tree, config);
}

AlgoResult<PathRecords> dfs_compute(const AlgorithmGraph& graph, const TraversalConfig& config) {
    if (!startable(graph, config.source)) return PathRecords{};
    const std::uint64_t bound = graph.node_id_bound();
    auto started = start_tree(bound, config.source);
    if (!started) return algo_fail(std::move(started.error()));
    SearchTree& tree = *started;
    // One open node of the explicit stack, with its neighbours and the index of the next one to
    // try. Keeping the index lets the search resume where it left off after a deeper branch ends,
    // without recursion.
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
        // The index moves on before the push below, which may reallocate the stack and leave top
        // dangling; v and edge are copies for the same reason.
        const auto [v, edge] = top.neighbors[top.next++];
        if (v >= bound || tree.depth[v] >= 0) continue;
        const std::int64_t d = std::int64_t{tree.depth[top.node]} + 1;
        // The node is left unmarked, so a shorter branch can still discover it later. The depth
        // compared here counts hops along the search tree, which may be more than the fewest
        // possible.
        if (config.max_depth && d > *config.max_depth) continue;
        tree.discover(v, top.node, edge);
        if (config.target && v == *config.target) break;
        if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
        stack.push_back(Frame{neighbor_list(graph, v), v});
    }
    return tree_records(tree, config);
}

AlgorithmEntries bfs_entries() {
    return algorithm_entries<PathRecords>(with_own_config(parse_traversal_config, bfs_compute));
}

AlgorithmEntries dfs_entries() {
    return algorithm_entries<PathRecords>(with_own_config(parse_traversal_config, dfs_compute));
}

}  // namespace pelmanor

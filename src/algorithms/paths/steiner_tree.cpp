/*
 * Builds a tree that connects a set of terminal nodes cheaply, working on terminal indices rather
 * than node ids. A multi-source search fills one `Regions` record, giving each reached node a
 * distance, a predecessor and the index of the terminal it belongs to. A second scan of the same
 * steps reads that record to assemble `TerminalBridge` candidates, whose full paths come from
 * `path_to_terminal`. The candidates are then sorted and fed to `DisjointSets`, and the accepted
 * ones are merged into the result. The search must finish before the scan starts, because bridge
 * weights and paths rely on final distances.
 */
#include "algorithms/paths/steiner_tree.h"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <utility>

#include "algorithms/paths/path_records.h"
#include "algorithms/paths/step_source.h"

namespace pelmanor {

namespace {

// Marks a node that no terminal has reached. It can't clash with a real region, which is an index
// into the terminal list.
constexpr std::uint32_t kNoRegion = 0xFFFFFFFFu;

// `low` and `high` are the terminal indices of the two ends, smaller first, so a pair has one key
// whichever side the bridge is found from.
struct TerminalBridge {
    std::vector<NodeId> nodes;
    double weight = 0.0;
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    std::vector<EdgeId> edges;
};

// `region[x]` is an index into the sorted terminal list, not a node id, and is written together
// with x's entry in `tree`.
struct Regions {
    ShortestPathTree tree;
    std::vector<std::uint32_t> region;
};

// The path from x's region terminal to x: its nodes and relationships.
void path_to_terminal(const Regions& r, NodeId x, const std::vector<NodeId>& terminals, std::vector<NodeId>& nodes,
                      std::vector<EdgeId>& edges) {
    nodes.assign(1, x);
    edges.clear();
    for (;;) {
        const std::uint32_t region = r.region[x];
        // A terminal ends its own walk, so the path of a terminal is that node alone with no
        // relationships.
        if (region >= terminals.size() || terminals[region] == x) break;
        const std::uint32_t p = r.tree.predecessor[x];
        if (p == kNoPredecessor) break;
        edges.push_back(r.tree.predecessor_edge[x]);
        nodes.push_back(p);
        x = p;
    }
    // The walk collects from x back to the terminal, so both lists are turned round to start at
    // the terminal.
    std::reverse(nodes.begin(), nodes.end());
    std::reverse(edges.begin(), edges.end());
}

AlgoError config_error(const char* text) { return AlgoError::invalid_config(text); }

}  // namespace

AlgoResult<SteinerTreeConfig> parse_steiner_tree_config(AlgoConfigMap map) {
    SteinerTreeConfig config;
    const Value* source = config_find(map, "sourceNodeId");
    if (source == nullptr) return algo_fail(config_error("sourceNodeId is required"));
    if (!source->is(ValueKind::Integer)) return algo_fail(config_error("sourceNodeId must be an integer"));
    // The id is not checked against the graph here, since parsing has no graph; the compute step
    // copes with ids outside it.
    config.source = static_cast<NodeId>(source->as_int());
    const Value* targets = config_find(map, "targetNodeIds");
    if (targets == nullptr) return algo_fail(config_error("targetNodeIds is required"));
    if (!targets->is(ValueKind::List)) return algo_fail(config_error("targetNodeIds must be a list"));
    for (const Value& v : targets->as_list()) {
        if (!v.is(ValueKind::Integer)) return algo_fail(config_error("targetNodeIds entries must be integers"));
        config.targets.push_back(static_cast<NodeId>(v.as_int()));
    }
    if (config.targets.empty()) return algo_fail(config_error("targetNodeIds must contain at least one node"));
    return config;
}

AlgoResult<TreeResult> steiner_tree_compute(const AlgorithmGraph& graph, const SteinerTreeConfig& config) {
    const std::uint64_t bound = graph.node_id_bound();
    std::vector<NodeId> terminals = config.targets;
    terminals.push_back(config.source);
    // Sorting and removing duplicates makes a terminal's index its region number, and makes the
    // result independent of the order of the targets. Source 7 with targets 9, 3, 7 gives 3, 7, 9
    // and k = 3.
    std::sort(terminals.begin(), terminals.end());
    terminals.erase(std::unique(terminals.begin(), terminals.end()), terminals.end());
    const std::size_t k = terminals.size();
    if (k == 1) return TreeResult{{terminals.front()}, {}};

    Regions r;
    auto tree = allocate_shortest_path_tree(bound);
    if (!tree) return algo_fail(std::move(tree.error()));
    r.tree = std::move(*tree);
    auto region = allocate_algorithm_buffer<std::uint32_t>(bound, kNoRegion, "regions");
    if (!region) return algo_fail(std::move(region.error()));
    r.region = std::move(*region);
    double* distance = r.tree.distance.data();

    CostHeap heap;
    for (std::size_t i = 0; i < k; ++i) {
        const NodeId t = terminals[i];
        // An id outside the graph keeps its index but never enters the search, so no bridge can
        // reach it.
        if (t >= bound) continue;
        distance[t] = 0.0;
        r.region[t] = static_cast<std::uint32_t>(i);
        heap.push(0.0, t);
    }
    // The regions and the bridge scan each read the relationships of the reached nodes.
    auto steps = StepSource::create(graph, true);
    if (!steps) return algo_fail(std::move(steps.error()));
    while (!heap.empty()) {
        const auto [d, u] = heap.pop();
        // A node is pushed again each time its distance improves; the older, dearer entries are
        // dropped here.
        if (d > distance[u]) continue;
        if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
        const std::uint32_t from_region = r.region[u];
        const auto negative = steps->visit(u, [&](NodeId v, EdgeId edge, double w) {
            // Only a strictly smaller distance replaces the old one, so on a tie the first region
            // to arrive keeps the node, and a terminal at 0.0 is never taken over.
            if (v >= bound || !(distance[v] > d + w)) return;
            r.tree.set(v, d + w, u, edge);
            // The region changes along with the predecessor. As u is already settled, the chain
            // back from v stays inside a single region.
            r.region[v] = from_region;
            heap.push(d + w, v);
        });
        if (negative)
            return algo_fail(negative_weight_error("Steiner tree requires non-negative edge weights; saw", *negative));
    }

    std::vector<TerminalBridge> bridges;
    absl::flat_hash_map<std::pair<std::uint32_t, std::uint32_t>, std::size_t> best;
    std::vector<NodeId> u_nodes, v_nodes;
    std::vector<EdgeId> u_edges, v_edges;
    for (NodeId u : graph.node_ids()) {
        if (u >= bound || r.region[u] == kNoRegion || !std::isfinite(distance[u])) continue;
        if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
        // Negative costs need no check here: the search has already expanded every node that gets
        // this far and would have failed on one.
        steps->visit_all(u, [&](NodeId v, EdgeId e, double w) {
            if (v >= bound || r.region[v] == kNoRegion || r.region[v] == r.region[u] || !std::isfinite(distance[v]))
                return;
            // The whole terminal-to-terminal length: with w = 2, u at distance 3 and v at distance
            // 1 the bridge weighs 6.
            const double weight = (w + distance[u]) + distance[v];
            const std::uint32_t low = std::min(r.region[u], r.region[v]);
            const std::uint32_t high = std::max(r.region[u], r.region[v]);
            auto found = best.find(std::pair{low, high});
            if (found != best.end() && !(weight < bridges[found->second].weight)) return;
            TerminalBridge bridge;
            bridge.weight = weight;
            bridge.low = low;
            bridge.high = high;
            path_to_terminal(r, u, terminals, u_nodes, u_edges);
            path_to_terminal(r, v, terminals, v_nodes, v_edges);
            bridge.nodes = u_nodes;
            // v's path runs from its terminal to v, so it is appended backwards. With {1, 4} for u
            // and {9, 6} for v the bridge reads 1, 4, 6, 9.
            bridge.nodes.insert(bridge.nodes.end(), v_nodes.rbegin(), v_nodes.rend());
            bridge.edges = u_edges;
            bridge.edges.push_back(e);
            bridge.edges.insert(bridge.edges.end(), v_edges.rbegin(), v_edges.rend());
            // A beaten bridge stays in the vector and only the index moves on. It does no harm:
            // the lighter one sorts earlier and joins the pair first, so `unite` refuses the
            // heavier.
            best[std::pair{low, high}] = bridges.size();
            bridges.push_back(std::move(bridge));
        });
    }
    // Indices are sorted instead of the bridges, which hold whole paths; the stable sort leaves
    // equal weights in the order found.
    std::vector<std::size_t> order(bridges.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return total_order_key(bridges[a].weight) < total_order_key(bridges[b].weight);
    });

    auto sets = DisjointSets::create(k);
    if (!sets) return algo_fail(std::move(sets.error()));
    // Starting from all terminals keeps those that no bridge joins in the answer. Sets are used
    // because chosen paths may share nodes and relationships.
    absl::flat_hash_set<NodeId> nodes(terminals.begin(), terminals.end());
    absl::flat_hash_set<EdgeId> edges;
    std::size_t joined = 0;
    for (std::size_t i : order) {
        // k terminals are fully joined after k - 1 accepted bridges, so the rest need not be
        // looked at.
        if (joined + 1 >= k) break;
        const TerminalBridge& b = bridges[i];
        if (!sets->unite(b.low, b.high)) continue;
        ++joined;
        nodes.insert(b.nodes.begin(), b.nodes.end());
        edges.insert(b.edges.begin(), b.edges.end());
    }
    TreeResult out;
    out.nodes.assign(nodes.begin(), nodes.end());
    out.edges.assign(edges.begin(), edges.end());
    // Hash set iteration has no fixed order, so sorting is what makes the output repeatable.
    std::sort(out.nodes.begin(), out.nodes.end());
    std::sort(out.edges.begin(), out.edges.end());
    return out;
}

AlgorithmEntries steiner_tree_entries() {
    return algorithm_entries<TreeResult>(with_own_config(parse_steiner_tree_config, steiner_tree_compute));
}

}  // namespace pelmanor

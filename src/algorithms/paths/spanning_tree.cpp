/*
 * Builds a spanning forest, or with a source just the tree around it, as a list of nodes and a
 * list of relationships. An unweighted projection is searched breadth first, since trees with
 * equally many relationships cost the same there. A weighted one goes through Kruskal's method,
 * which sorts the relationships and joins disjoint sets. Both follow the order of node_ids(),
 * which settles the order of roots and of equal weights, and both return the deadline's error
 * instead of a partial forest.
 */
#include "algorithms/paths/spanning_tree.h"

#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "algorithms/paths/path_records.h"

namespace pelmanor {

namespace {

// Weights are compared as integer keys because a NaN compared as a double would break the strict
// ordering that sorting needs.
struct CandidateEdge {
    std::uint64_t key;  // the weight's total-order key
    EdgeId edge;
    NodeId start;
    NodeId end;
};

// `maximize` plays no part here. Each new root adds a node alone and each later discovery adds a
// node with its relationship, so the nodes outnumber the relationships by the number of trees.
AlgoResult<TreeResult> breadth_first_forest(const AlgorithmGraph& graph, const SpanningTreeConfig& config,
                                            const std::vector<NodeId>& ids) {
    const std::uint64_t bound = graph.node_id_bound();
    auto visited_buffer = allocate_algorithm_buffer<std::uint8_t>(bound, 0, "visited flags");
    if (!visited_buffer) return algo_fail(std::move(visited_buffer.error()));
    std::vector<std::uint8_t>& visited = *visited_buffer;
    TreeResult out;
    std::vector<NodeId> frontier;
    std::vector<NodeId> next;
    auto grow = [&](NodeId root) -> AlgoResult<void> {
        // A root visited before adds nothing, so the loop over all ids starts a tree only where
        // the earlier ones did not reach.
        if (root >= bound || visited[root] != 0) return {};
        visited[root] = 1;
        out.nodes.push_back(root);
        frontier.assign(1, root);
        while (!frontier.empty()) {
            if (auto ok = check_algorithm_deadline(); !ok) return ok;
            next.clear();
            for (NodeId v : frontier) {
                auto reach = [&](NodeId u, EdgeId e) {
                    if (u >= bound || visited[u] != 0) return;
                    // Marked on discovery, not on expansion: a node next to two frontier nodes
                    // would otherwise be listed twice, with two relationships.
                    visited[u] = 1;
                    out.nodes.push_back(u);
                    out.edges.push_back(e);
                    next.push_back(u);
                };
                if (auto raw = graph.raw_out_edges(v)) {
                    for (const AdjacencyEntry& e : *raw) reach(e.neighbor, e.edge);
                } else {
                    graph.for_each_out_neighbor(v, [&](NodeId u, EdgeId e, double) { reach(u, e); });
                }
            }
            std::swap(frontier, next);
        }
        return {};
    };
    if (config.source) {
        if (auto ok = grow(*config.source); !ok) return algo_fail(std::move(ok.error()));
    } else {
        for (NodeId root : ids)
            if (auto ok = grow(root); !ok) return algo_fail(std::move(ok.error()));
    }
    return out;
}

// Takes the relationships in weight order and keeps each one that joins two separate sets. For a-b
// 1, b-c 2 and a-c 3 the minimum keeps a-b and b-c and drops a-c; the maximum keeps a-c and b-c.
AlgoResult<TreeResult> kruskal_forest(const AlgorithmGraph& graph, const SpanningTreeConfig& config,
                                      const std::vector<NodeId>& ids) {
    const std::uint64_t bound = graph.node_id_bound();
    std::vector<CandidateEdge> candidates;
    // Each relationship once, from the end visited first. Only an undirected visit meets a relationship
    // twice, from both ends (a self-loop once), and the lower end is visited first.
    const bool undirected = graph.is_undirected();
    for (NodeId v : ids) {
        if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
        graph.for_each_out_neighbor(v, [&](NodeId u, EdgeId e, double w) {
            // A self-loop passes `v <= u`, but unite later turns it down because both ends are
            // already in one set.
            if (!undirected || v <= u) candidates.push_back({total_order_key(w), e, v, u});
        });
    }
    // The stable sort leaves equal keys in visit order. Flipping the comparison, rather than
    // reversing the sorted list, keeps that true for the maximum as well.
    std::stable_sort(candidates.begin(), candidates.end(), [&](const CandidateEdge& a, const CandidateEdge& b) {
        return config.maximize ? a.key > b.key : a.key < b.key;
    });
    auto sets = DisjointSets::create(bound);
    if (!sets) return algo_fail(std::move(sets.error()));
    auto touched_buffer = allocate_algorithm_buffer<std::uint8_t>(bound, 0, "touched flags");
    if (!touched_buffer) return algo_fail(std::move(touched_buffer.error()));
    std::vector<std::uint8_t>& touched = *touched_buffer;
    absl::flat_hash_set<EdgeId> accepted_set;
    std::vector<EdgeId> accepted;
    for (const CandidateEdge& c : candidates) {
        if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
        // Has to come before the casts, which would cut a larger id down to 32 bits.
        if (c.start >= bound || c.end >= bound) continue;
        if (!sets->unite(static_cast<std::uint32_t>(c.start), static_cast<std::uint32_t>(c.end))) continue;
        accepted.push_back(c.edge);
        touched[c.start] = 1;
        touched[c.end] = 1;
    }
    TreeResult out;
    // Without a source, a node that ends no accepted relationship is left out.
    if (!config.source) {
        for (NodeId v : ids)
            if (touched[v] != 0) out.nodes.push_back(v);
        out.edges = std::move(accepted);
        return out;
    }
    const NodeId s = *config.source;
    if (s >= bound) return out;
    const std::uint32_t root = sets->find(static_cast<std::uint32_t>(s));
    for (NodeId v : ids)
        if (sets->find(static_cast<std::uint32_t>(v)) == root) out.nodes.push_back(v);
    accepted_set.insert(accepted.begin(), accepted.end());
    for (NodeId v : out.nodes)
        graph.for_each_out_neighbor(v, [&](NodeId u, EdgeId e, double) {
            // Erasing both tests that the relationship was accepted and stops it from being listed
            // again when met from its other end. The relationships come out in visit order here,
            // not in weight order.
            if (u < bound && sets->find(static_cast<std::uint32_t>(u)) == root && accepted_set.erase(e) != 0)
                out.edges.push_back(e);
        });
    return out;
}

}  // namespace

AlgoResult<SpanningTreeConfig> parse_spanning_tree_config(AlgoConfigMap map) {
    SpanningTreeConfig config;
    if (const Value* objective = config_find(map, "objective")) {
        if (!objective->is(ValueKind::String))
            return algo_fail(algo_error_from_config(ConfigError::wrong_type("objective", "string", *objective)));
        // Matched exactly, so 'MAX' is refused.
        const std::string& text = objective->as_string();
        if (text == "max" || text == "maximum") {
            config.maximize = true;
        } else if (text != "min" && text != "minimum") {
            return algo_fail(
                AlgoError::invalid_config(fmt::format("objective must be 'minimum' or 'maximum', got '{}'", text)));
        }
    }
    auto source = read_optional_node(map, "sourceNodeId");
    if (!source) return algo_fail(std::move(source.error()));
    config.source = *source;
    return config;
}

AlgoResult<TreeResult> spanning_tree_compute(const AlgorithmGraph& graph, const SpanningTreeConfig& config) {
    const std::vector<NodeId> ids = graph.node_ids();
    if (ids.empty()) return TreeResult{};
    if (graph.is_unweighted()) return breadth_first_forest(graph, config, ids);
    return kruskal_forest(graph, config, ids);
}

AlgorithmEntries spanning_tree_entries() {
    return algorithm_entries<TreeResult>(with_own_config(parse_spanning_tree_config, spanning_tree_compute));
}

}  // namespace pelmanor

#pragma once
// The result of the tree algorithms (spanning tree, Steiner tree): the ids of the nodes and of the
// relationships of the tree or forest found, in the order the algorithm gives them, and its two
// writers: stream rows (`kind` "node" or "edge", `id`), every node's row before the relationships', and
// one stats row of the counts. Tree results are never written back.

#include <cstdint>
#include <vector>

#include "algorithms/runtime/live_runner.h"

namespace pelmanor {

struct TreeResult {
    std::vector<NodeId> nodes;
    std::vector<EdgeId> edges;
};

// The two stream columns, in the order every row lists its cells.
inline constexpr std::string_view kTreeColumns[] = {"kind", "id"};

// One row per node then one per relationship; a row holds the requested cells in the fixed order (both
// without a list; a name matches only byte for byte). The column list always names both.
AlgoRows stream_tree_rows(const TreeResult& result, const RequestedColumns& requested);
// computeMillis, edgeCount, nodeCount, in that (name) order.
AlgoRows tree_stats_row(std::uint64_t node_count, std::uint64_t edge_count, double compute_millis);

template <>
struct ResultWriters<TreeResult> {
    static AlgoRows stream(const TreeResult& r, const RequestedColumns& c) { return stream_tree_rows(r, c); }
    static AlgoRows stats(const TreeResult& r, double ms) { return tree_stats_row(r.nodes.size(), r.edges.size(), ms); }
};

// Union-find over node ids with path halving and union by rank (one byte per node).
class DisjointSets {
  public:
    // The sets of the ids below `count`, each alone; fails when they cannot be held.
    static AlgoResult<DisjointSets> create(std::uint64_t count);
    std::uint32_t find(std::uint32_t x);
    // Joins the sets of a and b, the root of lower rank under the other, and for equal ranks b's root
    // under a's; false when they were one set already.
    bool unite(std::uint32_t a, std::uint32_t b);

  private:
    std::vector<std::uint32_t> parent_;
    std::vector<std::uint8_t> rank_;
};

}  // namespace pelmanor

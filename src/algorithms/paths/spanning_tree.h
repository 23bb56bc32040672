#pragma once
// Spanning forest (`spanningTree`). On a weighted projection, Kruskal's algorithm: every projected
// relationship once (met first from the lower-id end that visits it), stably sorted by weight in the
// IEEE total order, ascending for a minimum forest and descending for a maximum one, and taken whenever
// it joins two trees; the nodes listed are those an accepted relationship touches, ascending. On an
// unweighted projection, a breadth-first forest along the outgoing visits, rooted at each not yet
// reached node in ascending order, every node listed (an isolated one as a tree of its own). With
// `sourceNodeId` only the tree holding that node. Keys: `objective` ("min", "minimum", "max",
// "maximum"; default minimum) and `sourceNodeId`.

#include <optional>

#include "algorithms/paths/tree_result.h"

namespace pelmanor {

struct SpanningTreeConfig {
    std::optional<NodeId> source;
    bool maximize = false;
};

AlgoResult<SpanningTreeConfig> parse_spanning_tree_config(AlgoConfigMap map);
AlgoResult<TreeResult> spanning_tree_compute(const AlgorithmGraph& graph, const SpanningTreeConfig& config);

// Stream and stats over the live graph and over a given graph; no write entry.
AlgorithmEntries spanning_tree_entries();

}  // namespace pelmanor

#pragma once
// Steiner tree (`steinerTree`) by Mehlhorn's heuristic: one Dijkstra search from all terminals at once
// gives every reached node its nearest terminal (its region) and a shortest path from it; each
// relationship joining two regions proposes a bridge between their terminals (each pair keeps its
// lightest, the first met among equals); Kruskal's algorithm over the bridges joins the terminals, and
// the answer is every terminal with the nodes and relationships of the chosen bridges' paths, both
// sorted ascending. Terminals that cannot be joined, or that name no node, stay in the node list
// without relationships. Keys: `sourceNodeId` and `targetNodeIds` (a non-empty list), both required.

#include <vector>

#include "algorithms/paths/tree_result.h"

namespace pelmanor {

struct SteinerTreeConfig {
    NodeId source = 0;
    std::vector<NodeId> targets;
};

AlgoResult<SteinerTreeConfig> parse_steiner_tree_config(AlgoConfigMap map);
AlgoResult<TreeResult> steiner_tree_compute(const AlgorithmGraph& graph, const SteinerTreeConfig& config);

// Stream and stats over the live graph and over a given graph; no write entry.
AlgorithmEntries steiner_tree_entries();

}  // namespace pelmanor

/*
 * Maps an algorithm id to the entries of its implementation by comparing it with a fixed list, so
 * a path or tree algorithm can be found here only if it has a line in that list.
 */
#include "algorithms/paths/path_algorithms.h"

#include "algorithms/paths/all_pairs.h"
#include "algorithms/paths/astar.h"
#include "algorithms/paths/bellman_ford.h"
#include "algorithms/paths/delta_stepping.h"
#include "algorithms/paths/dijkstra.h"
#include "algorithms/paths/random_walk.h"
#include "algorithms/paths/spanning_tree.h"
#include "algorithms/paths/steiner_tree.h"
#include "algorithms/paths/traversal.h"
#include "algorithms/paths/yens.h"

namespace pelmanor {

std::optional<AlgorithmEntries> path_algorithm_entries(std::string_view id) {
    // The comparison is exact and case-sensitive: "aStar" matches, but "astar" falls through to
    // the empty optional, which the caller must test before use.
    if (id == "dijkstra") return dijkstra_entries();
    if (id == "bfs") return bfs_entries();
    if (id == "dfs") return dfs_entries();
    if (id == "aStar") return astar_entries();
    if (id == "bellmanFord") return bellman_ford_entries();
    if (id == "deltaStepping") return delta_stepping_entries();
    if (id == "yens") return yens_entries();
    if (id == "allShortestPaths") return all_shortest_paths_entries();
    if (id == "randomWalk") return random_walk_entries();
    if (id == "spanningTree") return spanning_tree_entries();
    if (id == "steinerTree") return steiner_tree_entries();
    return std::nullopt;
}

}  // namespace pelmanor

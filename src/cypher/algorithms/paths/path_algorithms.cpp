/*
 * Maps an algorithm id to the entries of one path algorithm, comparing the names exactly and with
 * case. An id that matches none yields an empty optional, which leaves the caller to decide what
 * an unknown name means.
 */
#include "cypher/algorithms/paths/path_algorithms.h"

#include "cypher/algorithms/paths/astar.h"
#include "cypher/algorithms/paths/bellman_ford.h"
#include "cypher/algorithms/paths/delta_stepping.h"
#include "cypher/algorithms/paths/dijkstra.h"
#include "cypher/algorithms/paths/traversal.h"

namespace pelmanor {

std::optional<AlgorithmEntries> path_algorithm_entries(std::string_view id) {
    if (id == "dijkstra") return dijkstra_entries();
    if (id == "bfs") return bfs_entries();
    if (id == "dfs") return dfs_entries();
    if (id == "aStar") return astar_entries();
    if (id == "bellmanFord") return bellman_ford_entries();
    if (id == "deltaStepping") return delta_stepping_entries();
    return std::nullopt;
}

}  // namespace pelmanor

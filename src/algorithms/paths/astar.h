#pragma once
// A* search (`aStar`) for a cheapest path from a source to a target. The heuristic is either the
// great-circle distance in kilometres between the nodes' coordinates (two numeric node properties;
// a node without them estimates 0) or, with `useLandmarks`, a landmark bound: Dijkstra passes from the
// highest-degree nodes give each landmark's distances, and a node's estimate is the largest
// d(L, target) - d(L, node) over the landmarks (its absolute value on an undirected projection), which
// never exceeds the remaining cost, so the path found is a shortest one whenever weights are
// non-negative. Keys: `sourceNodeId`, `targetNodeId` (both required), `latitudeProperty`,
// `longitudeProperty`, `useLandmarks`, `landmarkCount` (0 means 1; more than the projected nodes, or
// negative, makes every projected node a landmark, as far as a table of kMaxLandmarkEntries distances
// allows).

#include <string>

#include "algorithms/paths/path_records.h"

namespace pelmanor {

struct AStarConfig {
    NodeId source = 0;
    NodeId target = 0;
    std::string latitude_property = "latitude";
    std::string longitude_property = "longitude";
    bool use_landmarks = false;
    std::uint64_t landmark_count = 4;
};

// The most distances a landmark table holds (512 MiB): more landmarks than fit are not used.
inline constexpr std::uint64_t kMaxLandmarkEntries = std::uint64_t{1} << 26;

AlgoResult<AStarConfig> parse_astar_config(AlgoConfigMap map);
// Zero or one record.
AlgoResult<PathResult> astar_compute(const AlgorithmGraph& graph, const AStarConfig& config);

// The estimate in km of the great-circle distance between two points given in degrees.
double haversine_km(double lat1, double lon1, double lat2, double lon2);

// Stream and stats over the live graph and over a given graph; no write entry.
AlgorithmEntries astar_entries();

}  // namespace pelmanor

#pragma once
// Seeded random walks (`randomWalk`): from one source node or from every projected node, `walksPerNode`
// walks of at most `walkLength` steps each, a walk ending early at a node without outgoing
// relationships. Every walk is one path record. Each source draws from its own xorshift64* generator
// seeded with the seed plus its id, so the walks do not depend on how sources are spread over the
// workers. On an unweighted projection that filters nothing, a step picks the store's adjacency entry
// at the generator's output modulo the count; otherwise the projection's visit is listed and a step
// picks uniformly (by the output's upper half) when every weight is the same, and else in proportion to
// the weights, costs being the running sums of the weights walked. Keys: `sourceNodeId`,
// `walksPerNode` (10), `walkLength` (80), both at least 0, and `randomSeed` (0: a seed from the clock).

#include <optional>

#include "algorithms/paths/path_records.h"

namespace pelmanor {

struct RandomWalkConfig {
    std::optional<NodeId> source;
    std::uint64_t walks_per_node = 10;
    std::uint64_t walk_length = 80;
    std::uint64_t seed = 0;  // never 0 after parsing
};

AlgoResult<RandomWalkConfig> parse_random_walk_config(AlgoConfigMap map);
AlgoResult<PathResult> random_walk_compute(const AlgorithmGraph& graph, const RandomWalkConfig& config);

// The index a weighted step takes among `weights` for the generator output `draw`.
std::size_t weighted_step_index(std::span<const double> weights, std::uint64_t draw);

// Stream and stats over the live graph and over a given graph; no write entry.
AlgorithmEntries random_walk_entries();

}  // namespace pelmanor

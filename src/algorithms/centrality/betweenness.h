#pragma once
// Betweenness centrality (`betweenness`): Brandes' algorithm, one unweighted breadth-first search per
// source counting shortest paths over the out-neighbours, then the dependencies summed back from the
// farthest nodes. Every relationship is a step of its own, so parallel relationships multiply path counts;
// self-loops count for nothing; the ends of a path get nothing from it; an undirected projection counts
// each pair from both of its ends, with no halving. Path counts that would leave the range of a double
// (thousands of levels of branching) are scaled level by level, so deep graphs keep finite scores.
//
// Keys: `samplingSize`, `samplingSeed` (see bfs_sources.h) and `normalize` (bool, false: multiply by
// 1 / ((n − 1)(n − 2)) when n ≥ 3). With a sample of k of the n nodes as sources, every node still gets a
// score, its dependencies over the sample times n / k.
//
// The sources are summed in a fixed number of contiguous pieces, one vector per piece, added in piece
// order at the end: the scores are the same bit for bit with any number of workers.

#include "algorithms/centrality/bfs_sources.h"

namespace pelmanor {

struct BetweennessConfig {
    SourceSampling sampling;
    bool normalize = false;
};

AlgoResult<BetweennessConfig> parse_betweenness_config(AlgoConfigMap config);
AlgoResult<NodeScores> betweenness_compute(const AlgorithmGraph& graph, const BetweennessConfig& config);
AlgorithmEntries betweenness_entries();

}  // namespace pelmanor

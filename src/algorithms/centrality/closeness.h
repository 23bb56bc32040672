#pragma once
// Closeness centrality (`closeness`) and harmonic closeness (`harmonicCloseness`): one unweighted
// breadth-first search over the out-neighbours from every source node.
//
// Closeness scores reached / (sum of the distances to the reached nodes), 0 when nothing is reached; with
// `useWassermanFaust` (bool, false) reached² / (sum × (n − 1)). Harmonic closeness sums 1 / distance over
// the reached nodes and, with `normalize` (bool, true), divides by n − 1 (0 when n is 1). n counts the
// projection's nodes. Both read `samplingSize` and `samplingSeed` (see bfs_sources.h) first: with a
// sample only the sampled nodes get a score. Scores land at their source, so they are the same bit for
// bit with any number of workers.

#include "algorithms/centrality/bfs_sources.h"

namespace pelmanor {

struct ClosenessConfig {
    SourceSampling sampling;
    bool use_wasserman_faust = false;
};

struct HarmonicConfig {
    SourceSampling sampling;
    bool normalize = true;
};

AlgoResult<ClosenessConfig> parse_closeness_config(AlgoConfigMap config);
AlgoResult<HarmonicConfig> parse_harmonic_config(AlgoConfigMap config);

AlgoResult<NodeScores> closeness_compute(const AlgorithmGraph& graph, const ClosenessConfig& config);
AlgoResult<NodeScores> harmonic_compute(const AlgorithmGraph& graph, const HarmonicConfig& config);

AlgorithmEntries closeness_entries();
AlgorithmEntries harmonic_entries();

}  // namespace pelmanor

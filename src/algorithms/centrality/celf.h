#pragma once
// CELF influence maximisation (`celf`): picks up to seedSetSize seeds whose activation spreads furthest
// under the independent cascade model (each newly active node gets one chance per relationship to
// activate its target, with probability propagationProbability). Spreads are Monte-Carlo estimates over
// monteCarloSamples cascades, each driven by its own xorshift64* stream seeded from randomSeed, so the
// answer is the same on every run and at any worker count. Seeds are chosen greedily by marginal gain
// with the lazy-forward shortcut: a candidate is re-estimated only when it reaches the top of the queue
// with a gain from an earlier round. Each seed scores the gain it was selected with; other nodes have
// no score.

#include <tbb/enumerable_thread_specific.h>

#include <cstdint>
#include <vector>

#include "algorithms/runtime/live_runner.h"
#include "cypher/exec/deadline.h"

namespace pelmanor {

struct CelfConfig {
    std::int64_t seed_set_size = 10;
    double propagation_probability = 0.1;
    std::int64_t monte_carlo_samples = 100;
    std::uint64_t random_seed = 42;
};

// Visited marks of one worker's cascades: a slot is active in the current cascade when it carries the
// current epoch, so the marks are cleared only when the epoch wraps. Allocated once per worker per run.
struct CascadeScratch {
    std::vector<std::uint32_t> stamps;
    std::uint32_t epoch = 0;
    std::vector<NodeId> frontier;
    std::vector<NodeId> next;
};
using CascadeScratchPool = tbb::enumerable_thread_specific<CascadeScratch>;

AlgoResult<CelfConfig> parse_celf_config(AlgoConfigMap config);

// The gains of the selected seeds, NaN in every other slot.
AlgoResult<NodeScores> celf_compute(const AlgorithmGraph& graph, const CelfConfig& config);

// The expected number of nodes the cascades from `seeds` activate over `samples` cascades, sample i
// seeded with base_seed + i; `out` holds each node id slot's out-neighbours (repeats kept). Runs the
// samples in parallel; fails only with Cancelled "interrupted" or "timeout" once `limits` are reached,
// or when a worker's scratch cannot be had.
AlgoResult<double> estimate_spread(const std::vector<std::vector<NodeId>>& out, const std::vector<NodeId>& seeds,
                                   double probability, std::uint64_t samples, std::uint64_t base_seed,
                                   PassLimits& limits, CascadeScratchPool& scratch);

AlgoResult<AlgoRows> celf_run_live(AlgoConfigMap config, GraphView& graph, RunMode mode,
                                   const RequestedColumns& requested);
AlgoResult<AlgoRows> celf_run_on_graph(AlgoConfigMap config, const AlgorithmGraph& graph, RunMode mode,
                                       const RequestedColumns& requested);

AlgorithmEntries celf_entries();

}  // namespace pelmanor

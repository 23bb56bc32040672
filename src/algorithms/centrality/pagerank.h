#pragma once
// PageRank (`pageRank`) and ArticleRank (`articleRank`): power iteration over the in-neighbours of every
// node of the projection.
//
// PageRank is the stationary probability of a walk that follows an outgoing relationship with probability
// `dampingFactor` and jumps to a uniformly chosen node otherwise; the score of nodes without outgoing
// relationships is spread over all nodes. Its second flavour (the key `__gds_mode` holding true) starts
// every node at and gives it a base of 1 − d, drops the dangling mass and runs one iteration fewer.
// ArticleRank divides what a node passes on by its out-degree plus the graph's average out-degree, starts
// at and adds 1 − d, and spreads nothing. Node counts are those of the projection's existing nodes.
//
// Keys: `dampingFactor` (float, 0.85), `maxIterations` (integer, 20), `tolerance` (float, 1e-7); none is
// validated. The iterations stop once the L1 change of one falls below the tolerance. Weights play no
// part. Scores are the same bit for bit with any number of workers.

#include <cstdint>

#include "algorithms/runtime/live_runner.h"

namespace pelmanor {

struct PageRankConfig {
    double damping_factor = 0.85;
    std::int64_t max_iterations = 20;
    double tolerance = 1e-7;
    bool gds_mode = false;
};

using ArticleRankConfig = PageRankConfig;  // gds_mode is never set

AlgoResult<PageRankConfig> parse_pagerank_config(AlgoConfigMap config);
AlgoResult<ArticleRankConfig> parse_article_rank_config(AlgoConfigMap config);

// Fail only with Cancelled "timeout" (the deadline is checked at the start of every iteration) or when a
// working vector cannot be had.
AlgoResult<NodeScores> pagerank_compute(const AlgorithmGraph& graph, const PageRankConfig& config);
AlgoResult<NodeScores> article_rank_compute(const AlgorithmGraph& graph, const ArticleRankConfig& config);

AlgorithmEntries pagerank_entries();
AlgorithmEntries article_rank_entries();

}  // namespace pelmanor

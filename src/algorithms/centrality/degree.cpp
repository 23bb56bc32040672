#include "algorithms/centrality/degree.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <limits>

namespace pelmanor {

namespace {

OwnConfigReader<NodeScores> degree_reader() {
    return without_own_config<NodeScores>(degree_compute);
}

}  // namespace

AlgoResult<NodeScores> degree_compute(const AlgorithmGraph& graph) {
    if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
    const std::uint64_t bound = graph.node_id_bound();
    auto scores = allocate_algorithm_buffer<double>(bound, std::numeric_limits<double>::quiet_NaN(), "degree scores");
    if (!scores) return algo_fail(std::move(scores.error()));
    double* out = scores->data();
    // Each slot is written by exactly one worker, so the division of the ids does not matter. Membership
    // is the projection's own test: the ids it lists are exactly those it contains.
    tbb::parallel_for(tbb::blocked_range<NodeId>(0, bound, 8192), [&](const tbb::blocked_range<NodeId>& r) {
        for (NodeId v = r.begin(); v < r.end(); ++v)
            if (graph.contains_node(v)) out[v] = static_cast<double>(graph.out_degree(v));
    });
    return NodeScores{std::move(*scores), "score"};
}

AlgoResult<AlgoRows> degree_run_live(AlgoConfigMap config, GraphView& graph, RunMode mode,
                                     const RequestedColumns& requested) {
    return run_live_algorithm<NodeScores>(config, graph, mode, requested, degree_reader());
}

AlgoResult<AlgoRows> degree_run_on_graph(AlgoConfigMap config, const AlgorithmGraph& graph, RunMode mode,
                                         const RequestedColumns& requested) {
    return run_algorithm_on_graph<NodeScores>(config, graph, mode, requested, degree_reader());
}

AlgorithmEntries degree_entries() { return algorithm_entries<NodeScores>(degree_reader()); }

}  // namespace pelmanor

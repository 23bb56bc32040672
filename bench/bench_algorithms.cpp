// Kernels of the algorithm runtime on the shared 1M-node / 10M-relationship graph: building the
// projection (with and without a label filter) and degree centrality in each orientation. The end-to-end
// figures against igraph and networkx are in bench/python/bench_algorithms.py.
#include <benchmark/benchmark.h>

#include "cypher/algorithms/centrality/degree.h"
#include "cypher/algorithms/runtime/projected_graph.h"
#include "million_graph.h"

namespace pelmanor {
namespace {

void BM_ProjectionBuild(benchmark::State& state, const char* label) {
    const Graph& g = bench::million_graph();
    CommonAlgoConfig config;
    if (label != nullptr) config.node_labels = std::vector<std::string>{label};
    for (auto _ : state) {
        auto p = build_projected_graph(g, config);
        if (!p) state.SkipWithError("build failed");
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK_CAPTURE(BM_ProjectionBuild, all_nodes, nullptr)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ProjectionBuild, label_every_node, "Person")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ProjectionBuild, label_one_in_1000, "Start")->Unit(benchmark::kMillisecond);

void BM_Degree(benchmark::State& state, Orientation orientation) {
    const Graph& g = bench::million_graph();
    CommonAlgoConfig config;
    config.orientation = orientation;
    auto p = build_projected_graph(g, config);
    if (!p) {
        state.SkipWithError("build failed");
        return;
    }
    for (auto _ : state) {
        auto scores = degree_compute(**p);
        benchmark::DoNotOptimize(scores);
    }
}
BENCHMARK_CAPTURE(BM_Degree, natural, Orientation::Natural)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Degree, undirected, Orientation::Undirected)->Unit(benchmark::kMillisecond);

void BM_ScoreStreamRows(benchmark::State& state) {
    const Graph& g = bench::million_graph();
    auto p = build_projected_graph(g, CommonAlgoConfig{});
    if (!p) {
        state.SkipWithError("build failed");
        return;
    }
    auto scores = degree_compute(**p);
    if (!scores) {
        state.SkipWithError("degree failed");
        return;
    }
    for (auto _ : state) {
        AlgoRows rows = stream_node_score_rows(*scores, std::nullopt);
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_ScoreStreamRows)->Unit(benchmark::kMillisecond);

void BM_ScoreStatsRow(benchmark::State& state) {
    const Graph& g = bench::million_graph();
    auto p = build_projected_graph(g, CommonAlgoConfig{});
    auto scores = p ? degree_compute(**p) : AlgoResult<NodeScores>(algo_fail(AlgoError::other("build failed")));
    if (!scores) {
        state.SkipWithError("degree failed");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(node_score_stats_row(*scores, 0.0));
}
BENCHMARK(BM_ScoreStatsRow)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelmanor

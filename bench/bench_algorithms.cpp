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

}  // namespace
}  // namespace pelmanor

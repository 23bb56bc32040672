// Kernels of the algorithm runtime on the shared 1M-node / 10M-relationship graph: building the
// projection (with and without a label filter) and degree centrality in each orientation. The end-to-end
// figures against igraph and networkx are in bench/python/bench_algorithms.py.
//
// The Workers figures run one computation on a task arena of 1, 2, 4 and 8 workers, so that the scaling
// of the computation itself shows apart from the query around it:
//
//   build/bench/bench/bench_algorithms --benchmark_filter=Workers
//
// PageRank runs 20 iterations on the 1M-node graph; betweenness 1000 sampled sources on a power-law graph
// of 100,000 nodes and 1,000,000 relationships (the "mid" graph of the Python figures).
#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "algorithms/centrality/betweenness.h"
#include "algorithms/centrality/degree.h"
#include "algorithms/centrality/pagerank.h"
#include "algorithms/runtime/projected_graph.h"
#include "million_graph.h"
#include "worker_scaling.h"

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

// Both ends of every relationship drawn with probability falling as rank^-0.8 over a shuffled id order, as
// the Python figures draw theirs (not the same numbers: another generator).
Graph& power_law_graph(std::uint64_t nodes, std::uint64_t edges) {
    static std::unique_ptr<Graph> g = [&] {
        auto graph = std::make_unique<Graph>();
        graph->reserve(nodes, edges);
        const std::vector<std::string> label = {"V"};
        for (std::uint64_t i = 0; i < nodes; ++i)
            if (!graph->create_node(label, {})) std::abort();
        std::vector<double> cdf(nodes);
        double total = 0.0;
        for (std::uint64_t i = 0; i < nodes; ++i) cdf[i] = total += std::pow(static_cast<double>(i + 1), -0.8);
        std::mt19937_64 rng(55);
        std::vector<NodeId> order(nodes);
        for (std::uint64_t i = 0; i < nodes; ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), rng);
        std::uniform_real_distribution<double> unit(0.0, total);
        auto draw = [&] {
            const auto at = std::upper_bound(cdf.begin(), cdf.end(), unit(rng)) - cdf.begin();
            return order[std::min<std::uint64_t>(static_cast<std::uint64_t>(at), nodes - 1)];
        };
        for (std::uint64_t i = 0; i < edges; ++i) {
            const NodeId a = draw();
            if (!graph->create_edge(a, draw(), "E", {})) std::abort();
        }
        std::vector<AdjacencyEdge> list;
        list.reserve(edges);
        for (const auto& [id, c] : graph->compact_edge_map()) list.push_back({id, c.source, c.target, c.edge_type});
        auto built = AdjacencyArrays::rebuild_parallel(list, graph->next_node_id());
        graph->set_adjacency(std::move(built.first), std::move(built.second));
        return graph;
    }();
    return *g;
}

// state.range(0): workers of the arena the computation runs in. Reports the CPU time of every thread
// besides the wall-clock time (see worker_scaling.h).
template <typename Compute>
void run_on_workers(benchmark::State& state, const Graph& g, Compute&& compute) {
    auto p = build_projected_graph(g, CommonAlgoConfig{});
    if (!p) {
        state.SkipWithError("build failed");
        return;
    }
    tbb::task_arena arena(static_cast<int>(state.range(0)));
    bench::WorkerCpu cpu;
    for (auto _ : state) {
        bool ok = false;
        cpu.measure([&] { arena.execute([&] { ok = compute(**p); }); });
        if (!ok) state.SkipWithError("computation failed");
    }
    cpu.report(state);
}

void BM_PageRankWorkers(benchmark::State& state) {
    PageRankConfig config;
    config.max_iterations = 20;
    config.tolerance = 0.0;
    run_on_workers(state, bench::million_graph(), [&](const AlgorithmGraph& graph) {
        auto scores = pagerank_compute(graph, config);
        benchmark::DoNotOptimize(scores);
        return scores.has_value();
    });
}
BENCHMARK(BM_PageRankWorkers)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->ArgName("workers")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BetweennessWorkers(benchmark::State& state) {
    BetweennessConfig config;
    config.sampling = SourceSampling{true, 1000, 55};
    run_on_workers(state, power_law_graph(100'000, 1'000'000), [&](const AlgorithmGraph& graph) {
        auto scores = betweenness_compute(graph, config);
        benchmark::DoNotOptimize(scores);
        return scores.has_value();
    });
}
BENCHMARK(BM_BetweennessWorkers)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->ArgName("workers")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace pelmanor

// Graph store throughput: creating 1M nodes and 5M edges, scanning every adjacency list in both
// directions (as created, in overflow lists, and after the dense rebuild a load performs), reading one
// property of every node, and folding grown lists into dense adjacency before dropping the graph. Memory
// is reported as the graph's own estimate and as the measured growth of the resident set, both per edge.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/graph/graph.h"

namespace pelmanor {
namespace {

constexpr std::uint64_t kNodes = 1'000'000;
constexpr std::uint64_t kEdges = 5'000'000;

std::uint64_t rss_bytes() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

std::unique_ptr<Graph>& shared_graph() {
    static std::unique_ptr<Graph> g;
    return g;
}

std::uint64_t peak_rss_bytes() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

// How the graph is built: edge by edge with lists grown per node, the same with the maps sized first, or
// as a bulk load does it (maps sized, adjacency entries logged and folded into dense lists at the end,
// which the timing and the memory figures include).
enum class BuildMode { Plain = 0, Reserve = 1, Bulk = 2 };

// Builds the graph: every node has label Person and an integer property "id"; edges join random pairs,
// one of four types, without properties (compact records). The resident-set figures are only sound for
// the first graph a process builds (later ones reuse memory the earlier ones freed): run one mode per
// process, e.g. --benchmark_filter=BM_CreateNodesAndEdges/2.
std::unique_ptr<Graph> build(benchmark::State& state, BuildMode mode = BuildMode::Plain) {
    auto g = std::make_unique<Graph>();
    if (mode != BuildMode::Plain) g->reserve(kNodes, kEdges);
    const std::vector<std::string> labels = {"Person"};
    const char* types[] = {"KNOWS", "LIKES", "FOLLOWS", "BLOCKS"};
    std::mt19937_64 rng(42);
    const std::uint64_t rss_before = rss_bytes();
    auto start = std::chrono::steady_clock::now();
    for (std::uint64_t i = 0; i < kNodes; ++i) {
        auto r = g->create_node(labels, {{"id", PropertyValue(static_cast<std::int64_t>(i))}});
        if (!r) state.SkipWithError(r.error().message().c_str());
    }
    const double node_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::uint64_t rss_nodes = rss_bytes();
    const std::uint64_t peak_nodes = peak_rss_bytes();
    start = std::chrono::steady_clock::now();
    if (mode == BuildMode::Bulk) g->defer_adjacency(true);
    for (std::uint64_t i = 0; i < kEdges; ++i) {
        auto r = g->create_edge(rng() % kNodes, rng() % kNodes, types[i & 3], {});
        if (!r) state.SkipWithError(r.error().message().c_str());
    }
    if (mode == BuildMode::Bulk) {
        g->defer_adjacency(false);
        g->compact_adjacency();
    }
    const double edge_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::uint64_t rss_after = rss_bytes();
    state.counters["nodes_per_s"] = static_cast<double>(kNodes) / node_seconds;
    state.counters["edges_per_s"] = static_cast<double>(kEdges) / edge_seconds;
    state.counters["estimate_bytes_per_edge"] =
        static_cast<double>(g->estimated_memory() - kNodes * (kNodeRecordCost + kLabelCost)) /
        static_cast<double>(kEdges);
    state.counters["rss_bytes_per_edge"] =
        static_cast<double>(rss_after - rss_nodes) / static_cast<double>(kEdges);
    state.counters["rss_bytes_per_node"] =
        static_cast<double>(rss_nodes - rss_before) / static_cast<double>(kNodes);
    // The highest the resident set went while the edges were made, over what the nodes had left it at.
    state.counters["peak_rss_bytes_per_edge"] =
        static_cast<double>(peak_rss_bytes() - std::max(peak_nodes, rss_nodes)) / static_cast<double>(kEdges);
    state.counters["estimate_MB"] = static_cast<double>(g->estimated_memory()) / 1e6;
    state.counters["adjacency_MB"] =
        static_cast<double>(g->out_arrays().memory_bytes() + g->in_arrays().memory_bytes()) / 1e6;
    // What the overflow lists keep room for beyond their entries, and how often they were packed afresh.
    state.counters["overflow_slack_MB"] = static_cast<double>((g->out_arrays().overflow_slack() +
                                                               g->in_arrays().overflow_slack()) *
                                                              sizeof(AdjacencyEntry)) / 1e6;
    state.counters["overflow_packings"] =
        static_cast<double>(g->out_arrays().overflow_packings() + g->in_arrays().overflow_packings());
    return g;
}

// The graph the reading benchmarks share; built on first use when the creation benchmark did not run.
Graph& ensure_graph(benchmark::State& state) {
    if (!shared_graph()) shared_graph() = build(state);
    return *shared_graph();
}

void BM_CreateNodesAndEdges(benchmark::State& state) {
    for (auto _ : state) {
        shared_graph().reset();
        shared_graph() = build(state, static_cast<BuildMode>(state.range(0)));
    }
}
BENCHMARK(BM_CreateNodesAndEdges)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

// Dropping the whole graph, as closing a database does: the timed part is the destruction alone.
void BM_DropGraph(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<Graph> g = build(state, BuildMode::Reserve);
        state.ResumeTiming();
        g.reset();
    }
}
BENCHMARK(BM_DropGraph)->Iterations(1)->Unit(benchmark::kMillisecond);

void scan_both_ways(benchmark::State& state) {
    const Graph& g = ensure_graph(state);
    std::uint64_t entries = 0;
    for (auto _ : state) {
        std::uint64_t sum = 0;
        entries = 0;
        for (NodeId n = 0; n < kNodes; ++n) {
            const auto out = g.out_adjacency(n);
            const auto in = g.in_adjacency(n);
            for (const AdjacencyEntry& e : out) sum += e.neighbor;
            for (const AdjacencyEntry& e : in) sum += e.neighbor;
            entries += out.size() + in.size();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["entries_per_s"] =
        benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ScanAdjacencyOverflowLists(benchmark::State& state) {
    scan_both_ways(state);
}
BENCHMARK(BM_ScanAdjacencyOverflowLists)->Unit(benchmark::kMillisecond);

void BM_RebuildDenseAdjacency(benchmark::State& state) {
    Graph& g = ensure_graph(state);
    std::vector<AdjacencyEdge> edges;
    edges.reserve(g.edge_count());
    for (const auto& [id, c] : g.compact_edge_map()) edges.push_back({id, c.source, c.target, c.edge_type});
    std::pair<AdjacencyArrays, AdjacencyArrays> built;
    for (auto _ : state) {
        built = AdjacencyArrays::rebuild_parallel(edges, g.next_node_id());
        benchmark::DoNotOptimize(built.first.dense_entry_count());
    }
    g.set_adjacency(std::move(built.first), std::move(built.second));
    state.counters["edges_per_s"] =
        benchmark::Counter(static_cast<double>(edges.size()), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["adjacency_MB"] =
        static_cast<double>(g.out_arrays().memory_bytes() + g.in_arrays().memory_bytes()) / 1e6;
}
BENCHMARK(BM_RebuildDenseAdjacency)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ScanAdjacencyDense(benchmark::State& state) {
    scan_both_ways(state);
}
BENCHMARK(BM_ScanAdjacencyDense)->Unit(benchmark::kMillisecond);

void BM_NeighborsBothDirections(benchmark::State& state) {
    const Graph& g = ensure_graph(state);
    std::uint64_t entries = 0;
    for (auto _ : state) {
        entries = 0;
        for (NodeId n = 0; n < kNodes; n += 1) {
            auto r = g.neighbors(n, Direction::Both, nullptr);
            entries += r->size();
            benchmark::DoNotOptimize(r->data());
        }
    }
    state.counters["entries_per_s"] =
        benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_NeighborsBothDirections)->Unit(benchmark::kMillisecond);

void BM_ReadOnePropertyOfEveryNode(benchmark::State& state) {
    const Graph& g = ensure_graph(state);
    const InternId key = *g.interner().lookup("id");
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (NodeId n = 0; n < kNodes; ++n) sum += (*g.node_property_by_id(n, key))->as_int();
        benchmark::DoNotOptimize(sum);
    }
    state.counters["nodes_per_s"] =
        benchmark::Counter(static_cast<double>(kNodes), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReadOnePropertyOfEveryNode)->Unit(benchmark::kMillisecond);

void BM_ReadOnePropertyColumns(benchmark::State& state) {
    const Graph& g = ensure_graph(state);
    const InternId key = *g.interner().lookup("id");
    constexpr std::size_t kBatch = 1024;
    std::vector<NodeId> ids(kBatch);
    std::vector<std::int64_t> values(kBatch);
    std::vector<std::uint8_t> present(kBatch);
    const InternId keys[] = {key};
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (NodeId base = 0; base < kNodes; base += kBatch) {
            const std::size_t n = std::min<std::uint64_t>(kBatch, kNodes - base);
            for (std::size_t i = 0; i < n; ++i) ids[i] = base + i;
            (void)g.node_properties_columns(std::span(ids.data(), n), keys, values, present);
            for (std::size_t i = 0; i < n; ++i) sum += values[i];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["nodes_per_s"] =
        benchmark::Counter(static_cast<double>(kNodes), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReadOnePropertyColumns)->Unit(benchmark::kMillisecond);

void BM_DetachDeleteHub(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Graph g;
        const NodeId hub = *g.create_node({}, {});
        for (int i = 0; i < state.range(0); ++i) {
            const NodeId n = *g.create_node({}, {});
            (void)*g.create_edge(hub, n, "R", {});
            (void)*g.create_edge(n, hub, "R", {});
        }
        state.ResumeTiming();
        (void)g.detach_delete_node(hub);
    }
    state.counters["edges_per_s"] = benchmark::Counter(static_cast<double>(2 * state.range(0)),
                                                       benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DetachDeleteHub)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The end of a bulk load: the lists grown edge by edge are folded into dense adjacency, then the graph is
// dropped (the in-memory part of closing a database). Reports both times and the adjacency before and
// after the fold.
void BM_FoldAdjacencyThenDrop(benchmark::State& state) {
    for (auto _ : state) {
        auto g = build(state);
        const double grown_mb =
            static_cast<double>(g->out_arrays().memory_bytes() + g->in_arrays().memory_bytes()) / 1e6;
        auto start = std::chrono::steady_clock::now();
        g->compact_adjacency();
        const double fold_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["adjacency_grown_MB"] = grown_mb;
        state.counters["adjacency_folded_MB"] =
            static_cast<double>(g->out_arrays().memory_bytes() + g->in_arrays().memory_bytes()) / 1e6;
        start = std::chrono::steady_clock::now();
        g.reset();
        state.counters["fold_s"] = fold_s;
        state.counters["drop_s"] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
}
BENCHMARK(BM_FoldAdjacencyThenDrop)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace pelmanor

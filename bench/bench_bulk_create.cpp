// The store's side of a bulk load, per record: creating nodes `Person {id, name, age}` and edges
// `KNOWS {since}` from property maps, against creating them from a block builder filled value by value
// (as BulkWriter does from a Python dict). The graph is the same; only the way the properties arrive
// differs. Run with --benchmark_filter to compare the two paths side by side. Mode 2 is the bulk writer's
// own: the builder is refilled with each record's values, the names kept from the record before. Mode 3
// adds the bulk writer's edge store worker: the loop checks each edge and the worker enters it into the
// maps; the time includes waiting for the last batch.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "core/graph/graph.h"

namespace pelmanor {
namespace {

constexpr std::uint64_t kNodes = 200'000;
constexpr std::uint64_t kEdges = 2'000'000;

std::string person_name(std::uint64_t i) {
    return "p" + std::to_string(i);
}

// Fills the builder with (name, value) adds: afresh in mode 1, as a refill of the last record's names in
// mode 2 (after the first record).
template <typename Fill>
void fill_builder(CompactPropsBuilder& builder, int mode, Fill&& fill) {
    if (mode == 2 && builder.refill()) {
        fill();
        return;
    }
    builder.clear();
    fill();
    builder.finish_order();
}

void BM_BulkNodes(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    const bool built = mode != 0;
    const std::vector<std::string> labels = {"Person"};
    const std::vector<std::string_view> label_views = {"Person"};
    double seconds = 0;
    for (auto _ : state) {
        Graph g;
        CompactPropsBuilder builder;
        const auto start = std::chrono::steady_clock::now();
        for (std::uint64_t i = 0; i < kNodes; ++i) {
            const auto id = static_cast<std::int64_t>(i);
            const std::string name = person_name(i);
            CoreResult<NodeId> r;
            if (built) {
                fill_builder(builder, mode, [&] {
                    builder.add_int("id", id);
                    builder.add_string("name", name);
                    builder.add_int("age", 20 + id % 50);
                });
                r = g.create_node_built(label_views, builder);
            } else {
                PropertyValue::Map props;
                props.emplace("id", PropertyValue(id));
                props.emplace("name", PropertyValue(name));
                props.emplace("age", PropertyValue(20 + id % 50));
                r = g.create_node(labels, props);
            }
            if (!r) state.SkipWithError(r.error().message().c_str());
        }
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(took);
        seconds += took;
    }
    state.counters["ns_per_node"] = seconds * 1e9 / static_cast<double>(kNodes * state.iterations());
}
BENCHMARK(BM_BulkNodes)->ArgName("built")->Arg(0)->Arg(1)->Arg(2)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BulkEdges(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    const bool built = mode != 0;
    double seconds = 0;
    for (auto _ : state) {
        Graph g;
        for (std::uint64_t i = 0; i < kNodes; ++i) (void)g.create_node({}, {});
        g.defer_adjacency(true);
        if (mode == 3) g.store_edges_on_worker(true);
        std::mt19937_64 rng(7);
        CompactPropsBuilder builder;
        const auto start = std::chrono::steady_clock::now();
        for (std::uint64_t i = 0; i < kEdges; ++i) {
            const NodeId source = i % kNodes;
            const NodeId target = rng() % kNodes;
            const auto since = static_cast<std::int64_t>(1990 + i % 30);
            CoreResult<EdgeId> r;
            if (built) {
                fill_builder(builder, mode == 3 ? 2 : mode, [&] { builder.add_int("since", since); });
                r = g.create_edge_built(source, target, "KNOWS", builder);
            } else {
                PropertyValue::Map props;
                props.emplace("since", PropertyValue(since));
                r = g.create_edge(source, target, "KNOWS", props);
            }
            if (!r) state.SkipWithError(r.error().message().c_str());
        }
        g.drain_edge_stores();
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(took);
        seconds += took;
        g.store_edges_on_worker(false);
        g.defer_adjacency(false);
    }
    state.counters["ns_per_edge"] = seconds * 1e9 / static_cast<double>(kEdges * state.iterations());
}
BENCHMARK(BM_BulkEdges)->ArgName("built")->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelmanor

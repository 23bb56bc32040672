// Property-index throughput over 1M nodes: building an index on a unique key and on a key with 100
// values, point seeks through the Graph, range-scan entries per second, and the cost of taking ids out of
// one key that every node shares (which must not grow with the key's list), both on the entries alone and
// through node updates.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/graph/graph.h"

namespace pelmanor {
namespace {

constexpr std::uint64_t kNodes = 1'000'000;

// Person nodes with a unique "id", an "age" of 100 values and a "flag" that every node holds as true.
Graph& shared_graph() {
    static std::unique_ptr<Graph> g = [] {
        auto graph = std::make_unique<Graph>();
        graph->reserve(kNodes, 0);
        const std::vector<std::string> labels = {"Person"};
        std::mt19937_64 rng(1);
        for (std::uint64_t i = 0; i < kNodes; ++i) {
            PropertyValue::Map props{{"id", PropertyValue(static_cast<std::int64_t>(i))},
                                     {"age", PropertyValue(static_cast<std::int64_t>(rng() % 100))},
                                     {"flag", PropertyValue(true)}};
            (void)graph->create_node(labels, props);
        }
        return graph;
    }();
    return *g;
}

void BM_BuildIndex(benchmark::State& state) {
    Graph& g = shared_graph();
    const char* key = state.range(0) == 0 ? "id" : "age";
    for (auto _ : state) {
        if (!g.create_index("bench", "Person", key)) state.SkipWithError("create_index failed");
        state.PauseTiming();
        (void)g.drop_index("bench");
        state.ResumeTiming();
    }
    state.SetLabel(key);
    state.counters["nodes_per_s"] =
        benchmark::Counter(static_cast<double>(kNodes), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BuildIndex)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Makes sure the named index exists on the shared graph.
void ensure_index(const char* name, const char* key) {
    Graph& g = shared_graph();
    if (g.property_indexes().find_by_name(name) == nullptr) (void)g.create_index(name, "Person", key);
}

void BM_PointSeek(benchmark::State& state) {
    ensure_index("by_id", "id");
    const Graph& g = shared_graph();
    std::mt19937_64 rng(2);
    std::uint64_t found = 0;
    for (auto _ : state) {
        auto ids = g.index_seek("Person", "id", PropertyValue(static_cast<std::int64_t>(rng() % kNodes)));
        found += ids->size();
    }
    benchmark::DoNotOptimize(found);
    state.counters["seeks_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PointSeek);

// The same seek on the index entries alone, without the name lookups and the value conversion.
void BM_EntriesSeek(benchmark::State& state) {
    ensure_index("by_id", "id");
    const Graph& g = shared_graph();
    const IndexEntries& e = g.property_indexes().find_by_name("by_id")->entries;
    std::mt19937_64 rng(2);
    std::uint64_t found = 0;
    std::vector<std::uint64_t> out;
    for (auto _ : state) {
        out.clear();
        e.seek(IndexKey{static_cast<std::int64_t>(rng() % kNodes)}, out);
        found += out.size();
    }
    benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_EntriesSeek);

void BM_RangeScan(benchmark::State& state) {
    ensure_index("by_id", "id");
    const Graph& g = shared_graph();
    const auto width = static_cast<std::int64_t>(state.range(0));
    std::mt19937_64 rng(3);
    std::uint64_t entries = 0;
    for (auto _ : state) {
        const auto lo = static_cast<std::int64_t>(rng() % (kNodes - static_cast<std::uint64_t>(width)));
        auto ids = g.index_range_scan("Person", "id", IndexBound::included(IndexKey{lo}),
                                      IndexBound::excluded(IndexKey{lo + width}));
        entries += ids->size();
    }
    state.counters["entries_per_s"] =
        benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RangeScan)->Arg(100)->Arg(10'000)->Arg(1'000'000 - 1);

// A scan of the low-cardinality index: 100 keys of about 10k ids each.
void BM_RangeScanLowCardinality(benchmark::State& state) {
    ensure_index("by_age", "age");
    const Graph& g = shared_graph();
    std::uint64_t entries = 0;
    for (auto _ : state) {
        auto ids = g.index_range_scan("Person", "age", IndexBound::included(IndexKey{std::int64_t{20}}),
                                      IndexBound::excluded(IndexKey{std::int64_t{70}}));
        entries += ids->size();
    }
    state.counters["entries_per_s"] =
        benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RangeScanLowCardinality)->Unit(benchmark::kMillisecond);

// Ids taken out of one key that n ids share, in random order, until it is empty: the time per removal
// stays flat as n grows.
void BM_RemoveFromSharedKey(benchmark::State& state) {
    const auto n = static_cast<std::uint64_t>(state.range(0));
    std::vector<std::uint64_t> order(n);
    for (std::uint64_t i = 0; i < n; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937_64(4));
    const IndexKey key{true};
    for (auto _ : state) {
        state.PauseTiming();
        IndexEntries entries;
        for (std::uint64_t i = 0; i < n; ++i) entries.add(key, i);
        state.ResumeTiming();
        for (std::uint64_t id : order) entries.remove(key, id);
        benchmark::DoNotOptimize(entries.key_count());
    }
    state.counters["removals_per_s"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["ns_per_removal"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RemoveFromSharedKey)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// The same through the Graph: 100k nodes, picked at random, move from flag = true (shared by all 1M nodes)
// to flag = false, each taken out of the huge key and appended to the other.
void BM_UpdateNodesOfSharedKey(benchmark::State& state) {
    ensure_index("by_flag", "flag");
    Graph& g = shared_graph();
    std::vector<NodeId> order(kNodes);
    for (std::uint64_t i = 0; i < kNodes; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937_64(5));
    order.resize(100'000);
    bool value = false;
    for (auto _ : state) {
        for (NodeId id : order) {
            NodeRecord* rec = *g.node_mut(id);
            const InternId flag = *g.interner().lookup("flag");
            g.before_node_property_change(id, "flag");
            rec->properties.insert(flag, PropertyValue(value));
            g.after_node_property_change(id, "flag");
        }
        value = !value;
    }
    state.counters["updates_per_s"] =
        benchmark::Counter(static_cast<double>(order.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_UpdateNodesOfSharedKey)->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelmanor

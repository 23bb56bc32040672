// Aggregation throughput on a graph of 1M :P nodes (age 0..99, an integer x, an id) and 10M relationships
// of types K and L, through the parser, planner and execute_plan: count(*) over a label, grouping by an
// integer property, an integer sum (one worker and all workers), the same with the fast paths off (the row
// path), counts over one expansion (grouped by the start node and not, and the first ten groups by count
// between labelled nodes) and two-hop path counts, each also on the row path. Rates are input rows (nodes, matched relationships or paths) per second.
#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/graph/graph.h"
#include "cypher/aggregation/eager_aggregation.h"
#include "cypher/parser/parser.h"
#include "cypher/plan/execute.h"
#include "cypher/planner/catalog.h"
#include "cypher/planner/statement.h"

namespace pelmanor {
namespace {

constexpr std::uint64_t kNodes = 1'000'000;
constexpr std::uint64_t kEdges = 10'000'000;

Graph& shared_graph() {
    static std::unique_ptr<Graph> g = [] {
        auto graph = std::make_unique<Graph>();
        graph->reserve(kNodes, kEdges);
        const std::vector<std::string> labels = {"P"};
        std::mt19937_64 rng(11);
        for (std::uint64_t i = 0; i < kNodes; ++i) {
            PropertyValue::Map props{{"age", PropertyValue(static_cast<std::int64_t>(i % 100))},
                                     {"x", PropertyValue(static_cast<std::int64_t>(rng() % 1'000'000))},
                                     {"id", PropertyValue(static_cast<std::int64_t>(i))}};
            if (!graph->create_node(labels, props)) std::abort();
        }
        const char* types[] = {"K", "L"};
        for (std::uint64_t i = 0; i < kEdges; ++i)
            if (!graph->create_edge(rng() % kNodes, rng() % kNodes, types[i & 1], {})) std::abort();
        std::vector<AdjacencyEdge> edges;
        edges.reserve(kEdges);
        for (const auto& [id, c] : graph->compact_edge_map()) edges.push_back({id, c.source, c.target, c.edge_type});
        auto built = AdjacencyArrays::rebuild_parallel(edges, graph->next_node_id());
        graph->set_adjacency(std::move(built.first), std::move(built.second));
        return graph;
    }();
    return *g;
}

Plan plan_of(std::string_view text, Graph& g) {
    auto statement = parse_query(text);
    if (!statement) std::abort();
    auto plan = plan_statement(*statement, IndexCatalog::from_graph(g));
    if (!plan) std::abort();
    return std::move(*plan);
}

enum class Mode { Fast, OneWorker, RowPath };

void run(benchmark::State& state, std::string_view text, std::uint64_t input_rows, Mode mode) {
    Graph& g = shared_graph();
    const Plan plan = plan_of(text, g);
    set_aggregation_fast_paths(mode != Mode::RowPath);
    tbb::task_arena single(1);
    std::size_t groups = 0;
    for (auto _ : state) {
        auto once = [&] {
            auto rs = execute_plan(plan, g);
            if (!rs) std::abort();
            groups = rs->rows.size();
        };
        if (mode == Mode::OneWorker) {
            single.execute(once);
        } else {
            once();
        }
    }
    set_aggregation_fast_paths(true);
    state.counters["groups"] = static_cast<double>(groups);
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(input_rows * state.iterations()), benchmark::Counter::kIsRate);
}

void BM_CountLabel(benchmark::State& s) { run(s, "MATCH (n:P) RETURN count(*) AS c", kNodes, Mode::Fast); }
void BM_CountLabelRowPath(benchmark::State& s) { run(s, "MATCH (n:P) RETURN count(*) AS c", kNodes, Mode::RowPath); }
void BM_GroupByAge(benchmark::State& s) { run(s, "MATCH (n:P) RETURN n.age AS age, count(*) AS c", kNodes, Mode::Fast); }
void BM_GroupByAgeRowPath(benchmark::State& s) {
    run(s, "MATCH (n:P) RETURN n.age AS age, count(*) AS c", kNodes, Mode::RowPath);
}
void BM_SumParallel(benchmark::State& s) { run(s, "MATCH (n:P) RETURN sum(n.x) AS s", kNodes, Mode::Fast); }
void BM_SumOneWorker(benchmark::State& s) { run(s, "MATCH (n:P) RETURN sum(n.x) AS s", kNodes, Mode::OneWorker); }
void BM_SumRowPath(benchmark::State& s) { run(s, "MATCH (n:P) RETURN sum(n.x) AS s", kNodes, Mode::RowPath); }
void BM_ExpandGroupCount(benchmark::State& s) {
    run(s, "MATCH (a)-[:K]->(b) RETURN a.id AS id, count(b) AS c", kEdges / 2, Mode::Fast);
}
void BM_ExpandGroupCountRowPath(benchmark::State& s) {
    run(s, "MATCH (a)-[:K]->(b) RETURN a.id AS id, count(b) AS c", kEdges / 2, Mode::RowPath);
}
// Counts per labelled start node over a labelled end, the first ten by count: the per-row counting path
// over a node scan, with the order hint from the sort above (on the pool, and on one worker).
constexpr std::string_view kLabelledTop =
    "MATCH (a:P)-[:K]->(b:P) RETURN a.id AS id, count(*) AS c ORDER BY c DESC, id LIMIT 10";
void BM_ExpandLabelledGroupTop(benchmark::State& s) { run(s, kLabelledTop, kEdges / 2, Mode::Fast); }
void BM_ExpandLabelledGroupTopOneWorker(benchmark::State& s) { run(s, kLabelledTop, kEdges / 2, Mode::OneWorker); }
void BM_ExpandLabelledGroupTopRowPath(benchmark::State& s) { run(s, kLabelledTop, kEdges / 2, Mode::RowPath); }
// The same expansion counted without keys: what the expansion and the drain cost alone.
void BM_ExpandCount(benchmark::State& s) { run(s, "MATCH (a)-[:K]->(b) RETURN count(b) AS c", kEdges / 2, Mode::Fast); }
void BM_ExpandCountRowPath(benchmark::State& s) {
    run(s, "MATCH (a)-[:K]->(b) RETURN count(b) AS c", kEdges / 2, Mode::RowPath);
}
// Two-hop paths over K from every tenth node (about 2.5M paths), counted, and grouped by the end node's age;
// the input rows counted are the paths.
constexpr std::string_view kTwoHop =
    "MATCH (a:P) WHERE a.id % 10 = 0 WITH a MATCH (a)-[:K]->(m:P)-[:K]->(c:P) RETURN count(*) AS n";
constexpr std::string_view kTwoHopByAge =
    "MATCH (a:P) WHERE a.id % 10 = 0 WITH a MATCH (a)-[:K]->(m:P)-[:K]->(c:P) RETURN c.age AS age, count(*) AS n";
// The same with the start filter in the pattern's WHERE, where the planner puts it above the expansions.
constexpr std::string_view kTwoHopWhere =
    "MATCH (a:P)-[:K]->(m:P)-[:K]->(c:P) WHERE a.id % 10 = 0 RETURN count(*) AS n";
constexpr std::uint64_t kTwoHopPaths = kNodes / 10 * 25;
void BM_TwoHopCount(benchmark::State& s) { run(s, kTwoHop, kTwoHopPaths, Mode::Fast); }
void BM_TwoHopCountRowPath(benchmark::State& s) { run(s, kTwoHop, kTwoHopPaths, Mode::RowPath); }
void BM_TwoHopCountWhere(benchmark::State& s) { run(s, kTwoHopWhere, kTwoHopPaths, Mode::Fast); }
void BM_TwoHopGroupCount(benchmark::State& s) { run(s, kTwoHopByAge, kTwoHopPaths, Mode::Fast); }
void BM_TwoHopGroupCountRowPath(benchmark::State& s) { run(s, kTwoHopByAge, kTwoHopPaths, Mode::RowPath); }

BENCHMARK(BM_CountLabel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CountLabelRowPath)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GroupByAge)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GroupByAgeRowPath)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SumParallel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SumOneWorker)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SumRowPath)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExpandCount)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ExpandLabelledGroupTop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ExpandLabelledGroupTopOneWorker)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ExpandLabelledGroupTopRowPath)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ExpandGroupCount)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ExpandCountRowPath)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ExpandGroupCountRowPath)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_TwoHopCount)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_TwoHopCountRowPath)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_TwoHopCountWhere)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_TwoHopGroupCount)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_TwoHopGroupCountRowPath)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
}  // namespace pelmanor

// Point and text indexes over 1M :Place nodes (a cartesian point uniform in [0, 1000)² and a name of eight
// random lower-case letters): building each index, and answering the nearest 10, a box of 1% of the area,
// a name prefix and a name substring through the index scans, against the same queries answered by a
// label scan with a filter (the plans without the optimizer). Times are per query.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/graph/graph.h"
#include "cypher/optimizer/optimizer.h"
#include "cypher/parser/parser.h"
#include "cypher/plan/execute.h"
#include "cypher/planner/catalog.h"
#include "cypher/planner/statement.h"

namespace pelmanor {
namespace {

// Runs the same Cypher text under two plans, with and without the optimizer, against a single
// graph that carries both indexes. Parsing, planning and building the graph come before the timed
// loop, so the query figures cover execution only. The build benchmarks drop and recreate an index
// on that same graph and leave it in place for the queries that follow. Failures abort the
// process.
constexpr std::uint64_t kNodes = 1'000'000;

// Built once, on the first call, from a fixed seed, so the row counts of the queries repeat
// between runs.
Graph& shared_graph() {
    static std::unique_ptr<Graph> g = [] {
        auto graph = std::make_unique<Graph>();
        graph->reserve(kNodes, 0);
        const std::vector<std::string> labels = {"Place"};
        std::mt19937_64 rng(7);
        std::uniform_real_distribution<double> u(0, 1000);
        for (std::uint64_t i = 0; i < kNodes; ++i) {
            std::string name(8, 'a');
            for (char& c : name) c = static_cast<char>('a' + rng() % 26);
            // Braced initialisation evaluates left to right, so x is drawn before y whatever the
            // compiler; with parentheses the order would be unspecified and the data could differ.
            PropertyValue::Map props{{"loc", PropertyValue(Point2D{u(rng), u(rng), 7203})},
                                     {"name", PropertyValue(std::move(name))}};
            if (!graph->create_node(labels, props)) std::abort();
        }
        // The indexes are created after the nodes, so creation has to take in the existing
        // million; the build benchmarks repeat this same step.
        if (!graph->create_point_index("loc", "Place", "loc")) std::abort();
        if (!graph->create_text_index("name", "Place", "name")) std::abort();
        return graph;
    }();
    return *g;
}

// The catalog is read from the graph as it stands now, so the indexes must exist before this call.
// The same catalog serves the planner and, when asked for, the optimizer.
Plan plan_of(std::string_view text, Graph& g, bool optimized) {
    auto statement = parse_query(text);
    if (!statement) std::abort();
    const IndexCatalog catalog = IndexCatalog::from_graph(g);
    auto plan = plan_statement(*statement, catalog);
    if (!plan) std::abort();
    return optimized ? optimize_plan(std::move(*plan), g, catalog) : std::move(*plan);
}

void run(benchmark::State& state, std::string_view text, bool indexed) {
    Graph& g = shared_graph();
    const Plan plan = plan_of(text, g, indexed);
    std::size_t rows = 0;
    for (auto _ : state) {
        auto rs = execute_plan(plan, g);
        if (!rs) std::abort();
        // Holds the count of the last execution. The index and label scan variants of a query
        // should show the same figure, which makes a wrong plan visible.
        rows = rs->rows.size();
    }
    state.counters["rows"] = static_cast<double>(rows);
}

constexpr const char* kNearest =
    "MATCH (n:Place) RETURN id(n) AS id ORDER BY point.distance(n.loc, point({x: 500, y: 500})) LIMIT 10";
// The box is 100 by 100 in an area of 1000 by 1000, so about 10,000 of the 1M points are expected
// inside.
constexpr const char* kBox =
    "MATCH (n:Place) WHERE point.withinBBox(n.loc, point({x: 450, y: 450}), point({x: 550, y: 550})) RETURN id(n)";
// Two fixed letters out of 26 * 26 = 676 pairs: about 1,480 names expected.
constexpr const char* kPrefix = "MATCH (n:Place) WHERE n.name STARTS WITH 'kq' RETURN id(n)";
// Three letters can start at six places in an eight-letter name: 1M * 6 / 17,576, or about 340
// names expected.
constexpr const char* kContains = "MATCH (n:Place) WHERE n.name CONTAINS 'xyz' RETURN id(n)";

void BM_PointIndexBuild(benchmark::State& state) {
    Graph& g = shared_graph();
    for (auto _ : state) {
        // The drop is timed together with the build. The || keeps the order: creation is tried
        // only once the drop has succeeded, and the index is back in place when the iteration
        // ends.
        if (!g.drop_point_index("loc") || !g.create_point_index("loc", "Place", "loc")) std::abort();
    }
}
void BM_TextIndexBuild(benchmark::State& state) {
    Graph& g = shared_graph();
    for (auto _ : state) {
        if (!g.drop_text_index("name") || !g.create_text_index("name", "Place", "name")) std::abort();
    }
}
// The last argument picks the plan: true passes it through the optimizer, false keeps the
// planner's own.
void BM_Nearest10Index(benchmark::State& s) { run(s, kNearest, true); }
void BM_Nearest10LabelScan(benchmark::State& s) { run(s, kNearest, false); }
void BM_Box1PercentIndex(benchmark::State& s) { run(s, kBox, true); }
void BM_Box1PercentLabelScan(benchmark::State& s) { run(s, kBox, false); }
void BM_PrefixIndex(benchmark::State& s) { run(s, kPrefix, true); }
void BM_PrefixLabelScan(benchmark::State& s) { run(s, kPrefix, false); }
void BM_ContainsIndex(benchmark::State& s) { run(s, kContains, true); }
void BM_ContainsLabelScan(benchmark::State& s) { run(s, kContains, false); }

BENCHMARK(BM_PointIndexBuild)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_TextIndexBuild)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Nearest10Index)->Unit(benchmark::kMillisecond)->UseRealTime();
// The label scan variants are fixed at three iterations, while the index variants leave the count
// to the library.
BENCHMARK(BM_Nearest10LabelScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Box1PercentIndex)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Box1PercentLabelScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PrefixIndex)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PrefixLabelScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ContainsIndex)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ContainsLabelScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace pelmanor

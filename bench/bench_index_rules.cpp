// Index-driven plans against the scans they replace on 1M Person nodes (name unique, age in 0..99, both
// indexed): an equality lookup by name through NodeIndexScan versus the label scan with its filter, a
// range of 1% of the nodes (age < 1) through NodeIndexRangeScan versus the scan, and a node-id seek versus
// the scan. Each benchmark runs an already planned (and, for the fast side, optimized) plan.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/graph/graph.h"
#include "cypher/optimizer/optimizer.h"
#include "cypher/parser/parser.h"
#include "cypher/plan/execute.h"
#include "cypher/planner/catalog.h"
#include "cypher/planner/statement.h"

namespace {

using namespace pelmanor;

constexpr int kNodes = 1'000'000;

Graph& bench_graph() {
    static Graph g = [] {
        Graph out;
        const std::vector<std::string> person = {"Person"};
        for (int i = 0; i < kNodes; ++i) {
            PropertyValue::Map props;
            props.emplace("name", PropertyValue("p" + std::to_string(i)));
            props.emplace("age", PropertyValue(static_cast<std::int64_t>(i % 100)));
            if (!out.create_node(person, props)) std::abort();
        }
        if (!out.create_index("person_name", "Person", "name")) std::abort();
        if (!out.create_index("person_age", "Person", "age")) std::abort();
        return out;
    }();
    return g;
}

Plan planned(const std::string& text, bool optimized) {
    Graph& g = bench_graph();
    auto statement = parse_query(text);
    if (!statement) std::abort();
    const IndexCatalog catalog = optimized ? IndexCatalog::from_graph(g) : IndexCatalog();
    auto plan = plan_statement(*statement, catalog);
    if (!plan) std::abort();
    return optimized ? optimize_plan(std::move(*plan), g, catalog) : std::move(*plan);
}

void run(benchmark::State& state, const std::string& text, bool optimized, std::size_t expected_rows) {
    Graph& g = bench_graph();
    const Plan plan = planned(text, optimized);
    for (auto _ : state) {
        auto rs = execute_plan(plan, g);
        if (!rs || rs->rows.size() != expected_rows) {
            state.SkipWithError("wrong answer");
            return;
        }
        benchmark::DoNotOptimize(rs->rows.data());
    }
}

const std::string kLookup = "MATCH (n:Person) WHERE n.name = 'p500000' RETURN n";
const std::string kRange = "MATCH (n:Person) WHERE n.age < 1 RETURN n";
const std::string kId = "MATCH (n) WHERE id(n) = 500000 RETURN n";

void BM_PointLookupIndexSeek(benchmark::State& s) { run(s, kLookup, true, 1); }
void BM_PointLookupLabelScan(benchmark::State& s) { run(s, kLookup, false, 1); }
void BM_RangeOnePercentIndex(benchmark::State& s) { run(s, kRange, true, kNodes / 100); }
void BM_RangeOnePercentLabelScan(benchmark::State& s) { run(s, kRange, false, kNodes / 100); }
void BM_IdSeek(benchmark::State& s) { run(s, kId, true, 1); }
void BM_IdByScan(benchmark::State& s) { run(s, kId, false, 1); }

BENCHMARK(BM_PointLookupIndexSeek)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PointLookupLabelScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RangeOnePercentIndex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RangeOnePercentLabelScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdSeek)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IdByScan)->Unit(benchmark::kMillisecond);

}  // namespace

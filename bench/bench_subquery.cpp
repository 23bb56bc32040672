// Subquery expressions per outer row: EXISTS { } and a pattern comprehension over 100k nodes, through the
// planner and executor. The per-row cost is the time per iteration divided by the node count; every row
// after the first takes the statement's kept body plan. CALL { } per outer row, through the subquery
// interpreter over bindings, with the same body as the EXISTS.

#include <benchmark/benchmark.h>

#include "core/graph/graph.h"
#include "cypher/optimizer/distinct_rewrite.h"
#include "cypher/optimizer/optimizer.h"
#include "cypher/parser/parser.h"
#include "cypher/plan/execute.h"
#include "cypher/planner/catalog.h"
#include "cypher/planner/statement.h"
#include "cypher/subquery/anchored_exists.h"
#include "cypher/subquery/subquery_body.h"
#include "million_graph.h"

namespace pelmanor {
namespace {

constexpr std::int64_t kNodes = 100000;

// Nodes :P 0..n-1, every third one pointing at a :Q node.
Graph& bench_graph() {
    static Graph* graph = [] {
        auto* g = new Graph();
        for (std::int64_t i = 0; i < kNodes; ++i)
            (void)g->create_node(std::vector<std::string>{i % 3 == 0 ? "Q" : "P"}, {{"k", PropertyValue(i)}});
        for (std::int64_t i = 0; i + 1 < kNodes; ++i)
            if (i % 3 == 2) (void)g->create_edge(static_cast<NodeId>(i), static_cast<NodeId>(i + 1), "T", {});
        return g;
    }();
    return *graph;
}

void run_query(benchmark::State& state, const char* text, Graph& graph = bench_graph(),
               std::int64_t rows = kNodes, bool optimize = false) {
    auto statement = parse_query(text);
    const IndexCatalog catalog = IndexCatalog::from_graph(graph);
    auto plan = plan_statement(*statement, catalog);
    if (!plan) {
        state.SkipWithError(plan.error().to_string().c_str());
        return;
    }
    if (optimize) *plan = optimize_plan(std::move(*plan), graph, catalog);
    for (auto _ : state) {
        auto rows = execute_plan(*plan, graph);
        if (!rows) {
            state.SkipWithError(rows.error().to_string().c_str());
            return;
        }
        benchmark::DoNotOptimize(rows->rows.size());
    }
    state.SetItemsProcessed(state.iterations() * rows);
}

void BM_ExistsPerRow(benchmark::State& state) {
    run_query(state, "MATCH (n) WHERE EXISTS { (n)-->(:Q) } RETURN count(n)");
}
BENCHMARK(BM_ExistsPerRow)->Unit(benchmark::kMillisecond);

void BM_PatternComprehensionPerRow(benchmark::State& state) {
    run_query(state, "MATCH (n) RETURN size([(n)-->(m:Q) | m.k]) AS s");
}
BENCHMARK(BM_PatternComprehensionPerRow)->Unit(benchmark::kMillisecond);

void BM_CallSubqueryPerRow(benchmark::State& state) {
    run_query(state, "MATCH (n) CALL { WITH n MATCH (n)-->(m:Q) RETURN count(m) AS c } RETURN sum(c)");
}
BENCHMARK(BM_CallSubqueryPerRow)->Unit(benchmark::kMillisecond);

// The same figures at 1M nodes / 10M relationships, the statement's plan optimized as a session does; the
// argument switches the fast paths (the anchored existence walk, optimized bodies, context-seeded
// comprehensions and the DistinctExpand rewrite) off (0) or on (1). Items are the graph's nodes.
void run_million(benchmark::State& state, const char* text) {
    const bool fast = state.range(0) != 0;
    set_anchored_exists(fast);
    set_subquery_body_optimization(fast);
    set_context_seeded_comprehensions(fast);
    set_distinct_expand_rewrite(fast);
    run_query(state, text, bench::million_graph(), static_cast<std::int64_t>(bench::kNodes), true);
    set_anchored_exists(true);
    set_subquery_body_optimization(true);
    set_context_seeded_comprehensions(true);
    set_distinct_expand_rewrite(true);
}

// The outer rows alone, to take from the figures below for the cost per outer row.
void BM_MillionOuterRowsOnly(benchmark::State& state) {
    run_million(state, "MATCH (n:Person) WHERE n.age >= 0 RETURN count(n)");
}
BENCHMARK(BM_MillionOuterRowsOnly)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MillionExistsKnowsAge(benchmark::State& state) {
    run_million(state, "MATCH (n:Person) WHERE EXISTS { (n)-[:KNOWS]->(:Person {age: 30}) } RETURN count(n)");
}
BENCHMARK(BM_MillionExistsKnowsAge)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MillionExistsAnchored(benchmark::State& state) {
    run_million(state, "MATCH (n:Person) WHERE EXISTS { (n)-[:KNOWS]->(:Person) } RETURN count(n)");
}
BENCHMARK(BM_MillionExistsAnchored)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MillionCountAboveFive(benchmark::State& state) {
    run_million(state, "MATCH (n:Person) WHERE COUNT { (n)-->() } > 5 RETURN count(n)");
}
BENCHMARK(BM_MillionCountAboveFive)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MillionComprehension(benchmark::State& state) {
    run_million(state, "MATCH (n:Person) RETURN sum(size([(n)-[:KNOWS]->(m) | m.age])) AS s");
}
BENCHMARK(BM_MillionComprehension)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MillionDistinctTwoThree(benchmark::State& state) {
    run_million(state, "MATCH (s:Start)-[:KNOWS*2..3]->(b) RETURN DISTINCT b");
}
BENCHMARK(BM_MillionDistinctTwoThree)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MillionDistinctStackedHops(benchmark::State& state) {
    run_million(state, "MATCH (s:Start)-[:KNOWS]->()-[:KNOWS]->()-[:KNOWS]->(b) RETURN DISTINCT b");
}
BENCHMARK(BM_MillionDistinctStackedHops)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace pelmanor

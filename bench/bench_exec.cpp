// Executor throughput on a graph of 1M nodes and 10M relationships built through the graph API, with the
// dense adjacency a load builds: a full scan with a property filter, a one-hop expansion from every node,
// and a two-hop expansion from 1000 start nodes. Rows are pulled the way the plan drain of the driver and of
// the parallel chunks pulls them (pull_rows, batch by batch, with its deadline checks) and dropped after
// each pull, as a consumer that streams them would.
//
// With PELMANOR_BENCH_PROBE=1 in the environment the benchmark thread carries an interruption probe that
// reads one flag per call, as the Python binding's does, so the checks cost what they cost there.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/graph/graph.h"
#include "cypher/eval/expr_interpreter.h"
#include "cypher/exec/build_operator.h"
#include "cypher/exec/deadline.h"
#include "cypher/exec/drain.h"
#include "cypher/operators/expand_kernels.h"
#include "cypher/operators/filter.h"
#include "cypher/optimizer/optimizer.h"
#include "cypher/optimizer/plan_inspection.h"
#include "cypher/parser/parser.h"
#include "cypher/plan/execute.h"
#include "cypher/planner/catalog.h"
#include "cypher/planner/statement.h"
#include "million_graph.h"

namespace pelmanor {
namespace {

using bench::kEdges;
using bench::kNodes;

std::atomic<bool> g_signal_pending{false};

bool flag_probe() noexcept {
    return g_signal_pending.load(std::memory_order_relaxed);
}

// Installed on the thread that runs the benchmarks (the main thread) before they start.
const std::unique_ptr<InterruptScope> g_probe_scope =
    std::getenv("PELMANOR_BENCH_PROBE") != nullptr ? std::make_unique<InterruptScope>(&flag_probe) : nullptr;

Graph& shared_graph() {
    return bench::million_graph();
}

Expr parse(std::string_view text) {
    auto e = parse_expression(text);
    if (!e) std::abort();
    return std::move(*e);
}

Plan scan(std::string var, std::optional<std::string> label = std::nullopt) {
    return Plan(Plan::AllNodesScan{std::move(var), std::move(label)});
}

Plan expand(Plan input, std::string from, std::string rel, std::string to) {
    return Plan(Plan::Expand{Direction::Outgoing, std::move(from), std::move(rel), std::move(to), {}, {},
                             std::nullopt, PlanBox(std::move(input))});
}

// Pulls every row of the plan through the drain's entry and drops the rows of each pull; the number of
// rows.
std::uint64_t pull_all(const Plan& plan, Graph& graph, const Frame& frame) {
    OperatorPtr op = build_operator(plan);
    std::uint64_t rows = 0;
    RowBlock block;
    auto ok = pull_rows(*op, graph, frame, block, [&](RowBlock& b) {
        rows += b.size();
        b.clear();
    });
    if (!ok) std::abort();
    return rows;
}

// Pulls every row of the plan one by one with next and drops it, as an operator that reads its input row
// by row does; the number of rows.
std::uint64_t pull_each(const Plan& plan, Graph& graph, const Frame& frame) {
    OperatorPtr op = build_operator(plan);
    std::uint64_t rows = 0;
    for (;;) {
        auto row = op->next(graph, frame);
        if (!row) std::abort();
        if (!*row) return rows;
        ++rows;
    }
}

void run(benchmark::State& state, const Plan& plan, std::uint64_t work_per_run, const char* work_name,
         bool row_by_row = false) {
    Graph& g = shared_graph();
    Frame frame;
    collect_plan_variables(plan, frame);
    std::uint64_t rows = 0;
    for (auto _ : state) rows = row_by_row ? pull_each(plan, g, frame) : pull_all(plan, g, frame);
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["rows_per_s"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
    state.counters[work_name] =
        benchmark::Counter(static_cast<double>(work_per_run), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ScanAllNodes(benchmark::State& state) {
    run(state, scan("n"), kNodes, "nodes_per_s");
}
BENCHMARK(BM_ScanAllNodes)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Runs a Filter plan with its predicate compiled (arg 1 and 2) or through the tree walk (arg 0). Filter's
// integer comparisons, which decide simple property comparisons before either, run with arg 1 only.
void run_filter(benchmark::State& state, const Plan& plan, std::uint64_t work_per_run, const char* work_name) {
    set_compiled_predicates(state.range(0) != 0);
    set_filter_integer_path(state.range(0) == 1);
    run(state, plan, work_per_run, work_name);
    set_filter_integer_path(true);
    set_compiled_predicates(true);
}

void BM_ScanWithPropertyFilter(benchmark::State& state) {
    run_filter(state, Plan(Plan::Filter{parse("n.age > 49"), PlanBox(scan("n"))}), kNodes, "nodes_per_s");
}
BENCHMARK(BM_ScanWithPropertyFilter)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A predicate the integer comparisons do not take (arithmetic on the property, an OR): every node goes
// through the compiled program or the tree walk.
void BM_ScanWithComputedFilter(benchmark::State& state) {
    run_filter(state, Plan(Plan::Filter{parse("n.age % 3 = 1 AND (n.age > 49 OR n.age < 5)"), PlanBox(scan("n"))}),
               kNodes, "nodes_per_s");
}
BENCHMARK(BM_ScanWithComputedFilter)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The predicate alone, over 1M rows that hold an integer (no graph reads).
void BM_FilterEvaluation(benchmark::State& state) {
    Plan numbers(Plan::Unwind{"x", parse("range(1, 1000000)"), false, PlanBox(Plan::empty_row())});
    run_filter(state, Plan(Plan::Filter{parse("x % 3 = 1 AND (x > 49 OR x < 5) AND x <> 77"), PlanBox(std::move(numbers))}),
               1'000'000, "rows_tested_per_s");
}
BENCHMARK(BM_FilterEvaluation)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Whole statements, planned, optimized and executed: a filtered count (the node-batch aggregation) and a
// filtered projection (the fused scan). Arg 1: compiled predicates; arg 0: the tree walk.
void run_statement(benchmark::State& state, std::string_view text) {
    Graph& g = shared_graph();
    auto statement = parse_query(text);
    if (!statement) std::abort();
    const IndexCatalog catalog = IndexCatalog::from_graph(g);
    auto planned = plan_statement(*statement, catalog);
    if (!planned) std::abort();
    const Plan plan = optimize_plan(std::move(*planned), g, catalog);
    set_compiled_predicates(state.range(0) != 0);
    std::uint64_t rows = 0;
    for (auto _ : state) {
        auto rs = execute_plan(plan, g);
        if (!rs) std::abort();
        rows = rs->rows.size();
    }
    set_compiled_predicates(true);
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["nodes_per_s"] =
        benchmark::Counter(static_cast<double>(kNodes), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_CountWithPropertyFilter(benchmark::State& state) {
    run_statement(state, "MATCH (n:Person) WHERE n.age > 30 RETURN count(*)");
}
BENCHMARK(BM_CountWithPropertyFilter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ScanFilterProject(benchmark::State& state) {
    run_statement(state, "MATCH (n:Person) WHERE n.age > 97 RETURN n.age AS age");
}
BENCHMARK(BM_ScanFilterProject)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The property reads of the filtered scan alone: node after node by key id, with the record of the node
// `distance` places ahead requested in advance (0: no request).
void BM_NodePropertyReadKernel(benchmark::State& state) {
    Graph& g = shared_graph();
    const std::vector<NodeId> ids = g.node_ids();
    const InternId key = *g.interner().lookup("age");
    const auto distance = static_cast<std::size_t>(state.range(0));
    std::int64_t sum = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (distance > 0 && i + distance < ids.size()) g.prefetch_node(ids[i + distance]);
            auto v = g.node_property_by_id(ids[i], key);
            if (v && *v) sum += (*v)->as_int();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["nodes_per_s"] =
        benchmark::Counter(static_cast<double>(ids.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_NodePropertyReadKernel)->Arg(0)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ExpandOneHopFromAllNodes(benchmark::State& state) {
    const Plan plan = expand(scan("a"), "a", "r", "b");
    run(state, plan, kEdges, "edges_per_s");
}
BENCHMARK(BM_ExpandOneHopFromAllNodes)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same with blocks of other sizes than the drain's.
void BM_ExpandOneHopFromAllNodesBlockRows(benchmark::State& state) {
    const Plan plan = expand(scan("a"), "a", "r", "b");
    set_row_block_rows(static_cast<std::size_t>(state.range(0)));
    run(state, plan, kEdges, "edges_per_s");
    set_row_block_rows(kRowBlockRows);
}
BENCHMARK(BM_ExpandOneHopFromAllNodesBlockRows)->Arg(16)->Arg(64)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ExpandOneHopFromAllNodesRowByRow(benchmark::State& state) {
    const Plan plan = expand(scan("a"), "a", "r", "b");
    run(state, plan, kEdges, "edges_per_s", true);
}
BENCHMARK(BM_ExpandOneHopFromAllNodesRowByRow)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The adjacency walk of the expansion alone: the records of every node's outgoing relationships gathered
// into one reused vector and counted, without building rows.
void expansion_kernel(benchmark::State& state, bool id_order) {
    Graph& g = shared_graph();
    std::vector<NodeId> ids = g.node_ids();
    if (id_order) std::sort(ids.begin(), ids.end());
    std::vector<AdjacentEdgeRecord> records;
    std::uint64_t edges = 0;
    for (auto _ : state) {
        edges = 0;
        for (NodeId id : ids) {
            records.clear();
            if (!append_adjacent_records(g, id, Direction::Outgoing, std::nullopt, records)) std::abort();
            edges += records.size();
        }
        benchmark::DoNotOptimize(edges);
    }
    state.counters["edges_per_s"] =
        benchmark::Counter(static_cast<double>(edges), benchmark::Counter::kIsIterationInvariantRate);
}
// Start nodes in the order the graph lists them, and in id order (the order of the dense adjacency).
void BM_ExpansionKernelFromAllNodes(benchmark::State& state) {
    expansion_kernel(state, false);
}
BENCHMARK(BM_ExpansionKernelFromAllNodes)->Unit(benchmark::kMillisecond)->MinTime(2.0);
void BM_ExpansionKernelFromAllNodesInIdOrder(benchmark::State& state) {
    expansion_kernel(state, true);
}
BENCHMARK(BM_ExpansionKernelFromAllNodesInIdOrder)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ExpandTwoHopsFrom1kStarts(benchmark::State& state) {
    const Plan plan = expand(expand(scan("a", "Start"), "a", "r", "b"), "b", "s", "c");
    // Relationships examined: the first hop's and the second hop's (one per output row).
    Graph& g = shared_graph();
    std::uint64_t first_hop = 0;
    for (NodeId id : g.nodes_with_label("Start")) first_hop += g.out_adjacency(id).size();
    Frame frame;
    collect_plan_variables(plan, frame);
    const std::uint64_t second_hop = pull_all(plan, g, frame);
    run(state, plan, first_hop + second_hop, "edges_per_s");
}
BENCHMARK(BM_ExpandTwoHopsFrom1kStarts)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// One statement check, as row loops make every 4096 rows and expression loops every 64 steps; with the
// probe installed it asks the probe too.
void BM_StatementCheck(benchmark::State& state) {
    for (auto _ : state) {
        auto ok = check_query_deadline();
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_StatementCheck);

}  // namespace
}  // namespace pelmanor

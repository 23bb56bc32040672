// Ordering, top-k, index seeks and hash joins on a graph of 1M nodes (:L, with an integer key k in random
// order, a string s and a unique integer id) and 1M more (:R, with an integer key k), built through the
// graph API. Rows are pulled one by one and dropped.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/graph/graph.h"
#include "cypher/exec/build_operator.h"
#include "cypher/optimizer/plan_inspection.h"
#include "cypher/parser/parser.h"

namespace pelmanor {
namespace {

// Times hand-built operator plans, made without the planner, over a single graph kept for the
// whole process. The small helpers assemble a Plan, run() collects its variables into a Frame, and
// pull_all() builds an operator tree and drains it inside the timed loop. The index seek has its
// own loop because its key changes with each iteration. A failed setup step or pull aborts the
// process instead of reporting a figure.
constexpr std::uint64_t kNodes = 1'000'000;

// The function-local static builds the graph on the first call; callers fetch it before their
// timing loop, so construction is not measured. The fixed seed repeats the same data from run to
// run.
Graph& shared_graph() {
    static std::unique_ptr<Graph> g = [] {
        auto graph = std::make_unique<Graph>();
        graph->reserve(2 * kNodes, 0);
        // The index exists before the first node, so it is filled as nodes are created.
        // BM_IndexSeek depends on it.
        if (!graph->create_index("lid", "L", "id")) std::abort();
        std::mt19937_64 rng(11);
        const std::vector<std::string> l = {"L"};
        const std::vector<std::string> r = {"R"};
        for (std::uint64_t i = 0; i < kNodes; ++i) {
            // Keys are drawn with replacement, so some repeat and some values never occur. With 1M
            // random keys on each side over 1M values, a join on k is expected to give about 1M
            // rows (1M * 1M / 1M).
            const auto k = static_cast<std::int64_t>(rng() % kNodes);
            PropertyValue::Map props{{"k", PropertyValue(k)},
                                     {"s", PropertyValue("s" + std::to_string(rng() % kNodes))},
                                     {"id", PropertyValue(static_cast<std::int64_t>(i))}};
            if (!graph->create_node(l, props)) std::abort();
        }
        for (std::uint64_t i = 0; i < kNodes; ++i) {
            const auto k = static_cast<std::int64_t>(rng() % kNodes);
            if (!graph->create_node(r, {{"k", PropertyValue(k)}})) std::abort();
        }
        return graph;
    }();
    return *g;
}

Expr parse(std::string_view text) {
    auto e = parse_expression(text);
    if (!e) std::abort();
    return std::move(*e);
}

Plan scan(std::string var, std::string label) {
    return Plan(Plan::AllNodesScan{std::move(var), std::move(label)});
}

Plan sort(Plan input, std::string_view key) {
    std::vector<SortItem> items;
    items.push_back(SortItem{parse(key), true});
    return Plan(Plan::Sort{std::move(items), PlanBox(std::move(input))});
}

// next() answers on two levels: an empty outer result is an error and aborts, an empty inner one
// marks the end of the rows. A new operator tree is built per call, so one const plan can be
// drained repeatedly, and building the tree counts towards the time.
std::uint64_t pull_all(const Plan& plan, Graph& graph, const Frame& frame) {
    OperatorPtr op = build_operator(plan);
    std::uint64_t rows = 0;
    for (;;) {
        auto row = op->next(graph, frame);
        if (!row) std::abort();
        if (!*row) return rows;
        ++rows;
    }
}

// Items per second counts `work_per_run` input rows per run.
void run(benchmark::State& state, const Plan& plan, std::uint64_t work_per_run) {
    Graph& g = shared_graph();
    Frame frame;
    collect_plan_variables(plan, frame);
    std::uint64_t rows = 0;
    // Overwritten on each pass, so the counter shows the rows of one run, not a sum.
    for (auto _ : state) rows = pull_all(plan, g, frame);
    state.counters["rows"] = static_cast<double>(rows);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * work_per_run));
}

void BM_SortByIntegerProperty(benchmark::State& state) {
    run(state, sort(scan("n", "L"), "n.k"), kNodes);
}
BENCHMARK(BM_SortByIntegerProperty)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SortByStringProperty(benchmark::State& state) {
    run(state, sort(scan("n", "L"), "n.s"), kNodes);
}
BENCHMARK(BM_SortByStringProperty)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OrderByLimit10(benchmark::State& state) {
    // Argument 0 orders by the integer, 1 by the string. Items count the kNodes rows read, not the
    // ten returned.
    run(state, Plan(Plan::Limit{parse("10"), PlanBox(sort(scan("n", "L"), state.range(0) == 0 ? "n.k" : "n.s"))}),
        kNodes);
}
BENCHMARK(BM_OrderByLimit10)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_IndexSeek(benchmark::State& state) {
    Graph& g = shared_graph();
    // Used only to collect the frame: the plans in the loop differ from it in the key literal
    // alone, so their variables are the same.
    Plan plan(Plan::NodeIndexScan{"n", "L", "id", Expr::integer(0)});
    Frame frame;
    collect_plan_variables(plan, frame);
    std::uint64_t i = 0;
    for (auto _ : state) {
        // A literal key per seek: the value expression is evaluated on the first pull.
        Plan seek(Plan::NodeIndexScan{"n", "L", "id", Expr::integer(static_cast<std::int64_t>(i++ % kNodes))});
        // The key wraps from 999999 back to 0, so each seek asks for an id that exists. Making the
        // plan and its operator is timed along with the seek.
        benchmark::DoNotOptimize(pull_all(seek, g, frame));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_IndexSeek)->Unit(benchmark::kMicrosecond);

void BM_HashJoinIntegerKey(benchmark::State& state) {
    std::vector<Expr> left, right;
    left.push_back(parse("a.k"));
    right.push_back(parse("b.k"));
    // Both inputs are read in full, hence 2 * kNodes items.
    run(state, Plan(Plan::HashJoin{std::move(left), std::move(right), PlanBox(scan("a", "L")), PlanBox(scan("b", "R"))}),
        2 * kNodes);
}
BENCHMARK(BM_HashJoinIntegerKey)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace pelmanor

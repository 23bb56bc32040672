// Variable-length expansion, distinct reachability, shortest paths and a fused two-hop filter on a random
// graph of PELMANOR_BENCH_NODES nodes (default 1M) with ten times as many relationships of type R, each
// node carrying an integer k in [0, 100). Start nodes and pairs are drawn at random; rows are pulled one by
// one and dropped.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/graph/graph.h"
#include "cypher/exec/builder.h"
#include "cypher/exec/plan_inspection.h"
#include "cypher/operators/distinct_expand.h"
#include "cypher/operators/shortest_path_search.h"
#include "cypher/parser/parser.h"
#include "cypher/planner/plan.h"

namespace pelmanor {
namespace {

std::uint64_t node_total() {
    if (const char* v = std::getenv("PELMANOR_BENCH_NODES")) return std::strtoull(v, nullptr, 10);
    return 1'000'000;
}

Graph& shared_graph() {
    static std::unique_ptr<Graph> g = [] {
        const std::uint64_t n = node_total();
        auto graph = std::make_unique<Graph>();
        graph->reserve(n, 10 * n);
        std::mt19937_64 rng(5);
        const std::vector<std::string> labels;
        for (std::uint64_t i = 0; i < n; ++i)
            if (!graph->create_node(labels, {{"k", PropertyValue(static_cast<std::int64_t>(rng() % 100))}}))
                std::abort();
        for (std::uint64_t i = 0; i < 10 * n; ++i)
            if (!graph->create_edge(rng() % n, rng() % n, "R", {})) std::abort();
        return graph;
    }();
    return *g;
}

Expr parse(std::string_view text) {
    auto e = parse_expression(text);
    if (!e) std::abort();
    return std::move(*e);
}

// a bound to one node by id, then the plan built on top of it by `wrap`.
template <typename Wrap>
void run_from_random_nodes(benchmark::State& state, Wrap wrap) {
    Graph& g = shared_graph();
    std::mt19937_64 rng(7);
    std::uint64_t rows = 0;
    for (auto _ : state) {
        const auto id = static_cast<std::int64_t>(rng() % g.node_count());
        Plan plan = wrap(Plan(Plan::NodeByIdSeek{"a", std::nullopt, parse(std::to_string(id))}));
        Frame frame;
        collect_plan_variables(plan, frame);
        OperatorPtr op = build_operator(plan);
        for (;;) {
            auto r = op->next(g, frame);
            if (!r || !*r) break;
            ++rows;
        }
    }
    state.counters["rows/query"] = benchmark::Counter(static_cast<double>(rows) / state.iterations());
}

void BM_VarLengthPaths1to3(benchmark::State& state) {
    run_from_random_nodes(state, [](Plan input) {
        return Plan(Plan::Expand{Direction::Outgoing, "a", "r", "b", {}, {}, HopRange{1, 3}, PlanBox(std::move(input))});
    });
}
BENCHMARK(BM_VarLengthPaths1to3)->Unit(benchmark::kMillisecond);

void BM_DistinctReach1to3(benchmark::State& state) {
    run_from_random_nodes(state, [](Plan input) {
        return Plan(Plan::DistinctExpand{"a", "b", {}, std::nullopt, std::nullopt, 1, 3, Direction::Outgoing, false,
                                         PlanBox(std::move(input))});
    });
}
BENCHMARK(BM_DistinctReach1to3)->Unit(benchmark::kMillisecond);

void BM_TwoHopFusedFilter(benchmark::State& state) {
    run_from_random_nodes(state, [](Plan input) {
        Plan first(Plan::Expand{Direction::Outgoing, "a", "r", "b", {}, {}, std::nullopt, PlanBox(std::move(input))});
        Plan second(Plan::Expand{Direction::Outgoing, "b", "s", "c", {}, {"r"}, std::nullopt, PlanBox(std::move(first))});
        return Plan(Plan::Filter{parse("c.k < 10"), PlanBox(std::move(second))});
    });
}
BENCHMARK(BM_TwoHopFusedFilter)->Unit(benchmark::kMillisecond);

void BM_ShortestPathRandomPairs(benchmark::State& state) {
    Graph& g = shared_graph();
    std::mt19937_64 rng(9);
    const StepSource src(g, Direction::Outgoing, std::nullopt, {});
    std::uint64_t found = 0;
    for (auto _ : state) {
        const NodeId a = rng() % g.node_count();
        const NodeId b = rng() % g.node_count();
        if (a == b) continue;
        auto p = shortest_path_bidirectional(src, a, b, Plan::kUnboundedHops);
        if (!p) std::abort();
        found += p->has_value() ? 1 : 0;
    }
    state.counters["found"] = benchmark::Counter(static_cast<double>(found) / state.iterations());
}
BENCHMARK(BM_ShortestPathRandomPairs)->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace
}  // namespace pelmanor

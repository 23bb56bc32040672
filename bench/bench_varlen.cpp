// Variable-length expansion, distinct reachability, shortest paths and a fused two-hop filter on a random
// graph of PELMANOR_BENCH_NODES nodes (default 1M) with ten times as many relationships of type R, each
// node carrying an integer k in [0, 100). Start nodes and pairs are drawn at random; rows are pulled one by
// one and dropped.
//
// With PELMANOR_BENCH_GRAPH naming a folder written by bench/python/bench_shortest_networkx.py, the nodes,
// relationships and shortest-path pairs are read from it instead, so that both sides answer the same
// queries on the same graph.
#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/graph/graph.h"
#include "cypher/exec/build_operator.h"
#include "cypher/exec/query_state.h"
#include "cypher/operators/distinct_expand.h"
#include "cypher/operators/shortest_path_search.h"
#include "cypher/optimizer/optimizer.h"
#include "cypher/optimizer/plan_inspection.h"
#include "cypher/parser/parser.h"
#include "cypher/plan/execute.h"
#include "cypher/planner/catalog.h"
#include "cypher/planner/plan.h"
#include "cypher/planner/statement.h"

namespace pelmanor {
namespace {

const char* graph_folder() {
    return std::getenv("PELMANOR_BENCH_GRAPH");
}

// Little-endian uint32 pairs of a file in the graph folder.
std::vector<std::pair<std::uint32_t, std::uint32_t>> read_pairs(const std::string& name) {
    std::ifstream in(std::string(graph_folder()) + "/" + name, std::ios::binary);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    std::uint32_t v[2];
    while (in.read(reinterpret_cast<char*>(v), sizeof v)) out.emplace_back(v[0], v[1]);
    return out;
}

std::uint64_t node_total() {
    if (graph_folder() != nullptr) {
        std::ifstream meta(std::string(graph_folder()) + "/meta.txt");
        std::uint64_t n = 0;
        if (!(meta >> n)) std::abort();
        return n;
    }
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
        if (graph_folder() != nullptr) {
            for (auto [a, b] : read_pairs("edges.bin"))
                if (!graph->create_edge(a, b, "R", {})) std::abort();
            return graph;
        }
        for (std::uint64_t i = 0; i < 10 * n; ++i)
            if (!graph->create_edge(rng() % n, rng() % n, "R", {})) std::abort();
        return graph;
    }();
    return *g;
}

// The pairs of the shortest-path queries: from the graph folder, or drawn at random.
std::vector<std::pair<NodeId, NodeId>> shortest_path_pairs(const Graph& g) {
    std::vector<std::pair<NodeId, NodeId>> out;
    if (graph_folder() != nullptr) {
        for (auto [a, b] : read_pairs("pairs.bin")) out.emplace_back(a, b);
        return out;
    }
    std::mt19937_64 rng(9);
    for (int i = 0; i < 100; ++i) out.emplace_back(rng() % g.node_count(), rng() % g.node_count());
    return out;
}

// A Cypher query parsed, planned and optimized once, then run for each parameter value.
Plan plan_query(std::string_view text, Graph& g) {
    auto statement = parse_query(text);
    if (!statement) std::abort();
    const IndexCatalog catalog = IndexCatalog::from_graph(g);
    auto plan = plan_statement(*statement, catalog);
    if (!plan) std::abort();
    return optimize_plan(std::move(*plan), g, catalog);
}

std::uint64_t run_with(const Plan& plan, Graph& g, std::initializer_list<std::pair<const char*, NodeId>> values) {
    QueryParameters params;
    for (auto [name, id] : values) params.emplace(name, Value::integer(static_cast<std::int64_t>(id)));
    set_query_parameters(std::move(params));
    auto rs = execute_plan(plan, g);
    clear_query_parameters();
    if (!rs) std::abort();
    return rs->rows.size();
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

// Distinct nodes within one to five hops (levels of up to about 100k nodes), with the large levels on the
// whole pool (arg 0) or on one worker (arg 1).
void BM_DistinctReach1to5(benchmark::State& state) {
    const auto reach = [&] {
        run_from_random_nodes(state, [](Plan input) {
            return Plan(Plan::DistinctExpand{"a", "b", {}, std::nullopt, std::nullopt, 1, 5, Direction::Outgoing,
                                             false, PlanBox(std::move(input))});
        });
    };
    if (state.range(0) == 0) {
        reach();
        return;
    }
    tbb::task_arena one(1);
    one.execute(reach);
}
BENCHMARK(BM_DistinctReach1to5)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The level sets alone (no rows), on the whole pool (arg 0) or on one worker (arg 1).
void BM_ReachableByWalks1to5(benchmark::State& state) {
    Graph& g = shared_graph();
    std::mt19937_64 rng(7);
    std::uint64_t reached = 0;
    const auto reach = [&] {
        for (auto _ : state) {
            auto r = reachable_by_walks(g, rng() % g.node_count(), 1, 5, Direction::Outgoing, nullptr);
            if (!r) std::abort();
            reached += r->size();
        }
    };
    if (state.range(0) == 0) {
        reach();
    } else {
        tbb::task_arena one(1);
        one.execute(reach);
    }
    state.counters["nodes/query"] = benchmark::Counter(static_cast<double>(reached) / state.iterations());
}
BENCHMARK(BM_ReachableByWalks1to5)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_TwoHopFusedFilter(benchmark::State& state) {
    run_from_random_nodes(state, [](Plan input) {
        Plan first(Plan::Expand{Direction::Outgoing, "a", "r", "b", {}, {}, std::nullopt, PlanBox(std::move(input))});
        Plan second(Plan::Expand{Direction::Outgoing, "b", "s", "c", {}, {"r"}, std::nullopt, PlanBox(std::move(first))});
        return Plan(Plan::Filter{parse("c.k < 10"), PlanBox(std::move(second))});
    });
}
BENCHMARK(BM_TwoHopFusedFilter)->Unit(benchmark::kMillisecond);

// The search alone, one pair per iteration.
void BM_ShortestPathSearch100Pairs(benchmark::State& state) {
    Graph& g = shared_graph();
    const auto pairs = shortest_path_pairs(g);
    const SearchStepSource src(g, Direction::Outgoing, std::nullopt, {});
    std::uint64_t found = 0, hops = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        const auto [a, b] = pairs[i++ % pairs.size()];
        if (a == b) continue;
        auto p = shortest_path_bidirectional(src, a, b, Plan::kUnboundedHops);
        if (!p) std::abort();
        if (*p) {
            ++found;
            hops += (*p)->size();
        }
    }
    state.counters["found"] = benchmark::Counter(static_cast<double>(found) / state.iterations());
    state.counters["hops"] = benchmark::Counter(static_cast<double>(hops) / std::max<std::uint64_t>(found, 1));
}
BENCHMARK(BM_ShortestPathSearch100Pairs)->Unit(benchmark::kMillisecond)->Iterations(100);

// The whole query through the executor, one pair per iteration.
void BM_ShortestPathQuery100Pairs(benchmark::State& state) {
    Graph& g = shared_graph();
    const auto pairs = shortest_path_pairs(g);
    const Plan plan = plan_query(
        "MATCH (a) WHERE id(a) = $x MATCH (b) WHERE id(b) = $y MATCH p = shortestPath((a)-[*]->(b)) "
        "RETURN length(p)",
        g);
    std::uint64_t found = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        const auto [a, b] = pairs[i++ % pairs.size()];
        found += run_with(plan, g, {{"x", a}, {"y", b}});
    }
    state.counters["found"] = benchmark::Counter(static_cast<double>(found) / state.iterations());
}
BENCHMARK(BM_ShortestPathQuery100Pairs)->Unit(benchmark::kMillisecond)->Iterations(100);

// count(DISTINCT b) over one to three hops from a random node, through the executor.
void BM_CountDistinctReach1to3Query(benchmark::State& state) {
    Graph& g = shared_graph();
    const Plan plan = plan_query("MATCH (a)-[*1..3]->(b) WHERE id(a) = $x RETURN count(DISTINCT b)", g);
    std::mt19937_64 rng(13);
    for (auto _ : state) run_with(plan, g, {{"x", rng() % g.node_count()}});
}
BENCHMARK(BM_CountDistinctReach1to3Query)->Unit(benchmark::kMillisecond);

// The same each way round.
void BM_CountDistinctReachEachWay1to3Query(benchmark::State& state) {
    Graph& g = shared_graph();
    const Plan plan = plan_query("MATCH (a)-[*1..3]-(b) WHERE id(a) = $x RETURN count(DISTINCT b)", g);
    std::mt19937_64 rng(17);
    for (auto _ : state) run_with(plan, g, {{"x", rng() % g.node_count()}});
}
BENCHMARK(BM_CountDistinctReachEachWay1to3Query)->Unit(benchmark::kMillisecond);

// Two hops from a random node with a comparison on the far end, fused with the second hop, through the
// executor.
void BM_TwoHopFusedFilterQuery(benchmark::State& state) {
    Graph& g = shared_graph();
    const Plan plan =
        plan_query("MATCH (a)-[r]->(b)-[s]->(c) WHERE id(a) = $x AND c.k < 10 RETURN count(*)", g);
    std::mt19937_64 rng(15);
    for (auto _ : state) run_with(plan, g, {{"x", rng() % g.node_count()}});
}
BENCHMARK(BM_TwoHopFusedFilterQuery)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelmanor

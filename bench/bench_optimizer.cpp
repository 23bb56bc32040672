// Optimizer cost: the whole pass table over 15 realistic read and write statements planned once (time per
// statement, the plan copy included), and join reordering of the largest cluster the exhaustive search
// takes (8 inputs) and of one input more (the greedy search). The graph holds a few thousand nodes with
// statistics, as a small application's would.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/graph/graph.h"
#include "cypher/optimizer/filter_rules.h"
#include "cypher/optimizer/join_order.h"
#include "cypher/optimizer/optimizer.h"
#include "cypher/optimizer/rewrite.h"
#include "cypher/parser/parser.h"
#include "cypher/planner/catalog.h"
#include "cypher/planner/statement.h"

namespace {

using namespace pelmanor;

// The list is built on the first call and kept for the life of the program, so the returned
// reference stays valid. Adjacent literals join into one text and a comma starts the next, so a
// piece continued on another line needs a space at the join.
const std::vector<std::string>& corpus() {
    static const std::vector<std::string> texts = {
        "MATCH (p:Person {name: $name})-[:KNOWS]->(f:Person) WHERE f.age > 30 RETURN f.name AS name "
        "ORDER BY name LIMIT 10",
        "MATCH (u:User)-[r:RATED]->(m:Movie) WHERE r.stars >= 4 WITH m, count(*) AS c ORDER BY c DESC "
        "LIMIT 10 RETURN m.title AS title, c",
        "MATCH (a:Account)-[t:TRANSFER]->(b:Account) WHERE t.amount > 10000 RETURN a.id, b.id",
        "MATCH (c:Company)<-[:WORKS_AT]-(e:Employee) RETURN c.name AS company, count(e) AS staff",
        "MATCH (a:Person), (b:Company) WHERE a.employer = b.id AND a.age > 40 RETURN a.name, b.name",
        "MATCH (n:Person) WHERE n.email ENDS WITH '@example.com' SET n.verified = true RETURN count(n)",
        "MATCH (a:Person)-[:KNOWS]->(b)-[:KNOWS]->(c) WHERE a <> c AND c:Rare RETURN DISTINCT c.name "
        "AS suggestion LIMIT 25",
        "MATCH (s:Server) OPTIONAL MATCH (s)-[:HOSTS]->(svc:Service) WHERE svc.status <> 'up' "
        "RETURN s.name, svc.name",
        "MATCH (o:Order)-[:CONTAINS]->(i:Item) WHERE true AND o.total > 100 AND 1 = 1.0 RETURN o.id, i.sku",
        "MATCH (a:Person), (b:Person), (c:City) WHERE a.city = c.id AND b.city = c.id AND a.id < b.id "
        "RETURN a, b, c",
        "MATCH (n) WHERE n:Person OR n:Company RETURN n.name",
        "MATCH (x:Person)-[:LIVES_IN]->(c:City) WHERE c.name = 'Oslo' AND x.age >= 18 RETURN x.name",
        "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.name = $n CREATE (a)-[:MET]->(b)",
        "MATCH (a), (b), (c), (d) WHERE a.k = b.k AND b.k = c.k AND c.k = d.k RETURN a, b, c, d",
        "MATCH (n:Person) WHERE n.age > 30 RETURN n.country AS country UNION MATCH (c:Company) "
        "RETURN c.country AS country",
    };
    return texts;
}

// Both benchmarks share this one graph. It is built on the first call, which each of them makes
// ahead of its timing loop, so the build is not part of the figures.
Graph& bench_graph() {
    static Graph g = [] {
        Graph out;
        // The labels are dealt out by i % 5, so 5000 nodes give 1000 of each kind. The single Rare
        // node added after them gives the c:Rare condition in the corpus a label far more
        // selective than the others.
        const std::vector<std::string> kinds[] = {{"Person"}, {"Company"}, {"City"}, {"Server"}, {"Order"}};
        for (int i = 0; i < 5000; ++i) (void)out.create_node(kinds[i % 5], {});
        (void)out.create_node(std::vector<std::string>{"Rare"}, {});
        // Endpoints are creation numbers from 0 to 4999, so this relies on node ids being handed
        // out in that order. Sources and targets both repeat every 5000 steps: node 1 gets four
        // parallel KNOWS edges to node 7, from i = 1, 5001, 10001 and 15001. Odd sources have
        // KNOWS edges and even ones LIVES_IN.
        for (int i = 0; i < 20000; ++i) {
            (void)out.create_edge(static_cast<NodeId>(i % 5000), static_cast<NodeId>((i * 7) % 5000),
                                  i % 2 ? "KNOWS" : "LIVES_IN", {});
        }
        // The statistics are refreshed last so that they cover the finished graph. Nodes or edges
        // added below this line would be missing from them.
        out.refresh_stats({});
        return out;
    }();
    return g;
}

// A text that fails to parse or plan aborts the program, because leaving it out would silently
// change the mix that the time per statement is averaged over.
std::vector<Plan> planned_corpus() {
    std::vector<Plan> plans;
    for (const auto& text : corpus()) {
        auto statement = parse_query(text);
        if (!statement) std::abort();
        // The empty catalog offers the planner no indexes, which matches the empty one that
        // BM_OptimizeCorpus hands to the optimizer.
        auto plan = plan_statement(*statement, IndexCatalog());
        if (!plan) std::abort();
        plans.push_back(std::move(*plan));
    }
    return plans;
}

void BM_OptimizeCorpus(benchmark::State& state) {
    const std::vector<Plan> plans = planned_corpus();
    Graph& g = bench_graph();
    const IndexCatalog catalog;
    for (auto _ : state) {
        for (const Plan& p : plans) {
            // The optimizer takes over the plan it is given, so each pass works on a fresh clone
            // and the planned original is still there for the next iteration.
            Plan out = optimize_plan(plan_clone(p), g, catalog);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(plans.size()));
    // The rate is statements per second and kInvert turns it into seconds per statement. For
    // example, 100 iterations over 15 plans in 0.03 s are 50000 per second, inverted to 0.00002 s,
    // which the console shows as 20u.
    state.counters["us_per_query"] = benchmark::Counter(
        static_cast<double>(state.iterations() * plans.size()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
}
BENCHMARK(BM_OptimizeCorpus)->Unit(benchmark::kMicrosecond);

// A cluster of `inputs` labelled scans joined in a chain of equalities, each condition its own Filter.
Plan cluster(int inputs) {
    // For three inputs the text is MATCH (n0:Person), (n1:Company), (n2:City) WHERE n0.k > 3 AND
    // n0.k = n1.k AND n1.k = n2.k RETURN n0.
    std::string q = "MATCH ";
    const char* labels[] = {"Person", "Company", "City", "Server", "Order"};
    for (int i = 0; i < inputs; ++i) {
        // Five labels serve any number of inputs by wrapping around, so n5 is a Person scan again.
        q += (i ? ", (n" : "(n") + std::to_string(i) + ":" + labels[i % 5] + ")";
    }
    // This condition on a single input opens the WHERE, so each equality added below can begin
    // with AND.
    q += " WHERE n0.k > 3";
    for (int i = 1; i < inputs; ++i) {
        q += " AND n" + std::to_string(i - 1) + ".k = n" + std::to_string(i) + ".k";
    }
    q += " RETURN n0";
    auto statement = parse_query(q);
    if (!statement) std::abort();
    auto plan = plan_statement(*statement, IndexCatalog());
    if (!plan) std::abort();
    // BM_ReorderJoins calls reorder_joins directly, without the rest of the optimizer, so the
    // split of the conditions has to be done here.
    return transform_plan_up(std::move(*plan), rule_split_filter_conjuncts);
}

void BM_ReorderJoins(benchmark::State& state) {
    const Plan plan = cluster(static_cast<int>(state.range(0)));
    Graph& g = bench_graph();
    for (auto _ : state) {
        Plan out = reorder_joins(plan_clone(plan), g);
        benchmark::DoNotOptimize(out);
    }
}
// The 9 is written out, so it stays one input past the exhaustive limit only while the constant is
// 8.
BENCHMARK(BM_ReorderJoins)
    ->Arg(static_cast<int>(kMaxExhaustiveJoinInputs))
    ->Arg(9)
    ->Unit(benchmark::kMillisecond);

}  // namespace

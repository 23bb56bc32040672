// The GQL front end up to the Cypher statement tree: a generated program of many statements tokenized,
// parsed and lowered (no execution), the heap the lowering allocates against the size of the tree it
// builds, and ranged quantified groups expanded up to the expansion budget and planned, per arm.

#include <benchmark/benchmark.h>

#include <string>

#include "counting_new.h"
#include "cypher/planner/catalog.h"
#include "cypher/planner/statement.h"
#include "cypher/semantic/validate.h"
#include "gql/lexer.h"
#include "gql/lowering/lower.h"
#include "gql/parser.h"

namespace {

using namespace pelmanor::gql;

// Statements that lower (no catalog statements, no ranged groups of several edges), joined by ';'.
std::string lowerable_program(std::size_t bytes) {
    static const char* statements[] = {
        "MATCH (a:Person {name: 'Ann'})-[r:KNOWS*1..3]->(b:Person&Admin) WHERE a.age > 30 AND b.city <> $city "
        "LET d = a.age * 1.5, e = d + 2 FILTER e IS NOT NULL RETURN a.name AS n, count(b) AS c ORDER BY c DESC LIMIT 10",
        "MATCH TRAIL p = (x)((u)-[e:ROAD]->(v)){1,4}-->(y:City) WHERE x.km < 100 RETURN p, "
        "CASE WHEN x.km > 10 THEN 'far' ELSE 'near' END AS kind, x IS LABELED City|Town AS placed",
        "FOR i IN [1, 2, 3] INSERT (n:Item {id: i, tags: ['a', 'b'], at: DATE '2024-01-31'})-[:IN]->(m:Box) "
        "RETURN n.id AS id",
        "MATCH (n:Item) SET n.seen = true, n += {score: n.score * 2} REMOVE n:Old, n.tmp RETURN n",
        "MATCH (s)((a)-[e]->(b)-[f]->(c)){2}-->(z) WHERE EXISTS { MATCH (z)-[:OWNS]->(m) WHERE m.value >= 1000 "
        "RETURN m } RETURN TRIM(z.id || '-' || z.kind) AS key, s.v IS INTEGER | FLOAT AS numeric",
    };
    std::string out;
    for (std::size_t i = 0; out.size() < bytes; ++i) {
        if (!out.empty()) out += ";\n";
        out += statements[i % 5];
    }
    return out;
}

void BM_GqlTokenizeParseLower(benchmark::State& state) {
    const std::string text = lowerable_program(static_cast<std::size_t>(state.range(0)));
    std::int64_t tree_bytes = 0;
    std::int64_t lowering_bytes = 0;
    for (auto _ : state) {
        auto tokens = gql_tokenize(text);
        auto parsed = parse_gql_program(*tokens, text);
        if (!parsed) {
            state.SkipWithError("the generated program does not parse");
            break;
        }
        std::vector<pelmanor::Statement> lowered;
        lowered.reserve(parsed->statements.size());
        const std::int64_t live_before = g_live_bytes.load();
        const std::int64_t allocated_before = g_allocated_bytes.load();
        LoweringContext cx;
        for (const Statement& s : parsed->statements) {
            auto one = lower_gql_statement(s, cx);
            if (!one) {
                state.SkipWithError(one.error().message.c_str());
                return;
            }
            lowered.push_back(std::move(*one));
        }
        tree_bytes = g_live_bytes.load() - live_before;
        lowering_bytes = g_allocated_bytes.load() - allocated_before;
        benchmark::DoNotOptimize(lowered);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["tree_KiB"] = static_cast<double>(tree_bytes) / 1024.0;
    state.counters["allocated_per_tree_byte"] =
        tree_bytes > 0 ? static_cast<double>(lowering_bytes) / static_cast<double>(tree_bytes) : 0.0;
}
BENCHMARK(BM_GqlTokenizeParseLower)->Arg(100 << 10)->Arg(200 << 10)->Unit(benchmark::kMillisecond);

// One pattern with three ranged groups of two edges: 10 + 10 x 10 + 100 x 9 = 1010 counts of the budget
// of 1024, so 900 arms (an open maximum counts as 10). Lowered, validated and planned per iteration.
void BM_GqlGroupArmsPlanned(benchmark::State& state) {
    const std::string text =
        "MATCH (s:V)((a)-[e]->(b)-[f]->(c)){1,}-->(m)((d)-[g]->(h)-->(i)){1,}-->(n)((j)-->(k)-[l]->(o)){1,9}-->(t) "
        "RETURN count(*) AS c";
    const pelmanor::IndexCatalog catalog;
    std::size_t arms = 0;
    for (auto _ : state) {
        auto lowered = lower_gql_program(text);
        if (!lowered) {
            state.SkipWithError(lowered.error().message().c_str());
            return;
        }
        if (auto ok = pelmanor::validate_statement(lowered->statement); !ok) {
            state.SkipWithError(ok.error().message().c_str());
            return;
        }
        auto plan = pelmanor::plan_statement(lowered->statement, catalog);
        if (!plan) {
            state.SkipWithError(plan.error().message().c_str());
            return;
        }
        const auto& q = lowered->statement.as<pelmanor::Statement::Query>()->query.single;
        const auto& call = std::get<pelmanor::CallSubqueryClause>(q.final_part.clauses.front().node);
        arms = 1 + call.body.unions.size();
        benchmark::DoNotOptimize(plan);
    }
    state.counters["arms"] = static_cast<double>(arms);
    // Seconds per arm, shown with a prefix (u: microseconds).
    state.counters["per_arm"] = benchmark::Counter(static_cast<double>(arms), benchmark::Counter::kIsIterationInvariantRate |
                                                                                  benchmark::Counter::kInvert);
}
BENCHMARK(BM_GqlGroupArmsPlanned)->Unit(benchmark::kMillisecond);

}  // namespace

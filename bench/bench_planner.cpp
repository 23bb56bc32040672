// Planning cost of realistic statements: parse + plan over a corpus of 15 queries, plan alone over
// statements parsed once, and one three-clause query on its own. The catalog holds a few property indexes,
// as a small application's would.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "cypher/parser/parser.h"
#include "cypher/planner/catalog.h"
#include "cypher/planner/statement.h"

namespace {

using namespace pelmanor;

// All 15 texts are parsed and planned but not run, so parameters such as $name and $rows need no
// values and the labels need no data behind them.
const std::vector<std::string>& corpus() {
    // Adjacent literals form one text and commas divide the entries. Each piece that is continued
    // therefore ends in a space, or the last word of one line would run into the first of the
    // next.
    static const std::vector<std::string> texts = {
        "MATCH (p:Person {name: $name})-[:KNOWS]->(f:Person) WHERE f.age > 30 RETURN f.name AS name ORDER BY "
        "name "
        "LIMIT 10",
        "MATCH (u:User)-[r:RATED]->(m:Movie) WHERE r.stars >= 4 WITH m, count(*) AS c ORDER BY c DESC LIMIT "
        "10 "
        "RETURN m.title AS title, c",
        "MATCH (a:Account)-[t:TRANSFER]->(b:Account) WHERE t.amount > 10000 RETURN a.id, b.id, sum(t.amount) "
        "AS total",
        "MATCH (c:Company)<-[:WORKS_AT]-(e:Employee) RETURN c.name AS company, count(e) AS staff, "
        "avg(e.salary) AS pay",
        "MATCH p = shortestPath((a:Station {code: $from})-[:ROUTE*]-(b:Station {code: $to})) RETURN p",
        "MATCH (n:Person) WHERE n.email ENDS WITH '@example.com' SET n.verified = true RETURN count(n)",
        "UNWIND $rows AS row MERGE (p:Person {id: row.id}) ON CREATE SET p.name = row.name ON MATCH SET "
        "p.seen = "
        "timestamp()",
        "CREATE (a:Person {name: 'Ann'})-[:KNOWS {since: 2020}]->(b:Person {name: 'Bob'}) RETURN a, b",
        "MATCH (a:Person)-[:KNOWS]->(b)-[:KNOWS]->(c) WHERE a <> c AND NOT (a)-[:KNOWS]->(c) RETURN DISTINCT "
        "c.name "
        "AS suggestion LIMIT 25",
        "MATCH (s:Server) OPTIONAL MATCH (s)-[:HOSTS]->(svc:Service {critical: true}) WHERE svc.status <> "
        "'up' RETURN "
        "s.name, collect(svc.name) AS down",
        "MATCH (o:Order)-[:CONTAINS]->(i:Item) WITH o, sum(i.price * i.qty) AS value WHERE value > 100 "
        "RETURN o.id, "
        "value ORDER BY value DESC SKIP 5 LIMIT 20",
        "MATCH (n:Tag) WHERE n.name IN $tags WITH collect(n) AS tags MATCH (d:Doc)-[:TAGGED]->(t) WHERE t IN "
        "tags "
        "RETURN d.title, count(t) AS hits",
        "MATCH (a:Person {name: $name}) CALL { WITH a MATCH (a)-[:WROTE]->(b:Book) RETURN count(b) AS books "
        "} "
        "RETURN a.name, books",
        "MATCH (a)-[r:ROAD*1..4 {open: true}]->(b:City) WHERE a.name = $start RETURN b.name, size(r) AS hops",
        "MATCH (n:Person) RETURN n.country AS country, count(*) AS people UNION ALL MATCH (c:Company) RETURN "
        "c.country AS country, count(*) AS people",
    };
    return texts;
}

const IndexCatalog& catalog() {
    // The lambda fills a local catalog and the result becomes const, so no benchmark can change
    // what the others plan against.
    static const IndexCatalog c = [] {
        IndexCatalog out;
        out.insert("Person", "name");
        out.insert("Person", "id");
        out.insert("Station", "code");
        out.insert("Account", "id");
        return out;
    }();
    return c;
}

// Every statement of the corpus must parse and plan, or the figures would time error paths.
bool corpus_plans(benchmark::State& state) {
    // This is an untimed rehearsal with the same texts and the same catalog as the timed loops,
    // which is what lets those loops dereference their results without checks.
    for (const auto& text : corpus()) {
        auto statement = parse_query(text);
        // The order of the two tests matters: the statement is dereferenced only after the parse
        // is known to have succeeded.
        if (!statement || !plan_statement(*statement, catalog())) {
            // The message carries the query text, so the report names the entry that failed.
            state.SkipWithError(("does not plan: " + text).c_str());
            // Stops at the first failure. The caller returns on false before it enters its timing
            // loop.
            return false;
        }
    }
    return true;
}

void BM_ParseAndPlanCorpus(benchmark::State& state) {
    if (!corpus_plans(state)) return;
    for (auto _ : state) {
        for (const auto& text : corpus()) {
            // No check is needed before the dereference below, because corpus_plans has already
            // parsed this text.
            auto statement = parse_query(text);
            auto plan = plan_statement(*statement, catalog());
            benchmark::DoNotOptimize(plan);
        }
    }
    // Items are statements, 15 for each iteration, so the rate can be compared with that of
    // BM_PlanCorpus. The difference in time per item is roughly the cost of parsing.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * corpus().size()));
}
BENCHMARK(BM_ParseAndPlanCorpus)->Unit(benchmark::kMicrosecond);

void BM_PlanCorpus(benchmark::State& state) {
    if (!corpus_plans(state)) return;
    std::vector<Statement> statements;
    // Parsing happens here, outside the timing loop, and the statements are kept for all
    // iterations.
    for (const auto& text : corpus()) statements.push_back(*parse_query(text));
    for (auto _ : state) {
        // The same parsed statements are planned again in each iteration. They are passed as
        // const, so every pass starts from the same input.
        for (const auto& statement : statements) {
            auto plan = plan_statement(statement, catalog());
            benchmark::DoNotOptimize(plan);
        }
    }
    // The vector holds one statement per corpus text, so this counts the same items as
    // BM_ParseAndPlanCorpus.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * statements.size()));
}
BENCHMARK(BM_PlanCorpus)->Unit(benchmark::kMicrosecond);

// MATCH, WITH and RETURN: the three-clause shape most small queries have.
const char* kThreeClauses =
    "MATCH (p:Person {name: $name})-[:KNOWS]->(f:Person) WITH f, count(*) AS c WHERE c > 1 RETURN f.name AS "
    "name, "
    "c ORDER BY c DESC LIMIT 10";

// One iteration is one statement, so the iteration time is already the cost per statement and no
// item count is set.
void BM_ParseAndPlanThreeClauses(benchmark::State& state) {
    for (auto _ : state) {
        // The parse is repeated in the loop on purpose: BM_PlanThreeClauses plans the same text
        // parsed once, and the gap between the two is the parser's share.
        auto statement = parse_query(kThreeClauses);
        auto plan = plan_statement(*statement, catalog());
        benchmark::DoNotOptimize(plan);
    }
}
BENCHMARK(BM_ParseAndPlanThreeClauses)->Unit(benchmark::kMicrosecond);

void BM_PlanThreeClauses(benchmark::State& state) {
    // The text is a fixed constant that must parse, since the result is dereferenced at once.
    // Changing it affects both three-clause benchmarks, which keeps them comparable.
    Statement statement = *parse_query(kThreeClauses);
    for (auto _ : state) {
        auto plan = plan_statement(statement, catalog());
        benchmark::DoNotOptimize(plan);
    }
}
BENCHMARK(BM_PlanThreeClauses)->Unit(benchmark::kMicrosecond);

}  // namespace

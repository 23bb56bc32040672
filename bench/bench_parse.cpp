// Parse throughput of the Cypher front end over a corpus of realistic expressions and clause bodies, and
// of whole statements (queries, updates, schema and SHOW commands).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "cypher/parser/lexer.h"
#include "cypher/parser/parser.h"

namespace {

using namespace pelmanor;

// Realistic query fragments: the front end's expression entry takes them whole (MATCH bodies go through
// EXISTS/COLLECT subqueries, which exercise the pattern and clause parsers).
const std::vector<std::string>& corpus() {
    // Order matters here: BM_DeepCopyParsedTree picks its tree as entry 1, the COLLECT over User
    // and Movie. Putting an entry ahead of it changes what that benchmark copies.
    static const std::vector<std::string> texts = {
        "EXISTS { MATCH (a:Person {name: $name})-[:KNOWS*1..3]->(b:Person) WHERE b.age > 30 RETURN b }",
        "COLLECT { MATCH (u:User)-[r:RATED]->(m:Movie) WHERE r.stars >= 4 AND m.year > 2000 "
        "WITH m, count(*) AS c ORDER BY c DESC LIMIT 10 RETURN m.title }",
        "CASE WHEN n.age < 18 THEN 'minor' WHEN n.age < 65 THEN 'adult' ELSE 'senior' END",
        "[x IN range(1, 100) WHERE x % 3 = 0 AND x % 5 <> 0 | x * x]",
        "n {.name, .email, friends: [(n)-[:FRIEND]->(f:Person) WHERE f.active | f {.name, .since}]}",
        "reduce(total = 0.0, o IN orders | total + o.amount * (1 - coalesce(o.discount, 0)))",
        "any(tag IN p.tags WHERE tag STARTS WITH 'graph') OR p.title =~ '(?i).*database.*'",
        "COUNT { (c:Company)<-[:WORKS_AT]-(e:Employee) WHERE e.salary > $threshold } > 5",
        "date.truncate('month', datetime($ts)) + duration({days: 7, hours: 12}) <= localdatetime()",
        "apoc.text.join([p.first, p.middle, p.last], ' ') IS NOT NULL AND size(p.addresses) >= 1",
        "vector.similarity.cosine(doc.embedding, $query) > 0.82 AND doc.lang IN ['en', 'de', 'fr']",
        "(a)-[:ROAD*wShortest(x, y | r.km) cost]->(b) AND NOT (a)-[:CLOSED]-(b)",
        "x IS :: LIST<INTEGER NOT NULL> NOT NULL OR toInteger(x) IS TYPED INTEGER",
        "EXISTS { MATCH (s:Server)-[:HOSTS]->(svc:Service {critical: true}) "
        "WHERE svc.status <> 'up' AND s.region = $region }",
        "COLLECT { MATCH (a:Account)-[t:TRANSFER]->(b:Account) WHERE t.amount > 10000 "
        "AND t.at > datetime() - duration('P30D') RETURN {from: a.id, to: b.id, amount: t.amount} }",
    };
    return texts;
}

// Sums the text lengths of one pass over the corpus. The callers use it after their loops, so the
// walk is not timed.
std::size_t corpus_bytes() {
    std::size_t n = 0;
    for (const auto& t : corpus()) n += t.size();
    return n;
}

// Times the lexer alone over the same texts that BM_ParseCorpus parses, so the two throughputs can
// be set side by side.
void BM_TokenizeCorpus(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& text : corpus()) {
            // The token result goes out of scope at the end of each step, so the time includes
            // freeing it as well as making it.
            auto tokens = tokenize(text);
            benchmark::DoNotOptimize(tokens);
        }
    }
    // Both totals cover the whole run, since one iteration is a full pass over the corpus. Ten
    // iterations over the 15 texts count as 150 items.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus_bytes()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * corpus().size()));
}
BENCHMARK(BM_TokenizeCorpus);

// Each fragment goes through the expression entry, not the statement entry, so each corpus text
// must be a complete expression by itself.
void BM_ParseCorpus(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& text : corpus()) {
            auto e = parse_expression(text);
            // A fragment the parser refuses puts its error into the report, so a grammar change
            // that breaks a text is noticed and not mistaken for a faster parse.
            if (!e) state.SkipWithError(e.error().to_string().c_str());
            benchmark::DoNotOptimize(e);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus_bytes()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * corpus().size()));
}
BENCHMARK(BM_ParseCorpus);

// Whole statements as applications send them.
const std::vector<std::string>& statement_corpus() {
    // These texts are only parsed. Parameters such as $rows need no values, and the CSV file named
    // in the LOAD statement does not have to exist. Entries are separated by commas alone:
    // dropping one would join two statements into a single text.
    static const std::vector<std::string> texts = {
        "MATCH (a:Person {name: $name})-[:KNOWS*1..3]->(b:Person) WHERE b.age > 30 "
        "RETURN b.name AS name, b.age AS age ORDER BY age DESC LIMIT 10",
        "MATCH (u:User)-[r:RATED]->(m:Movie) WHERE r.stars >= 4 AND m.year > 2000 "
        "WITH m, count(*) AS c, avg(r.stars) AS s ORDER BY c DESC LIMIT 100 "
        "OPTIONAL MATCH (m)<-[:DIRECTED]-(d:Person) RETURN m.title, c, s, collect(d.name) AS directors",
        "UNWIND $rows AS row MERGE (p:Person {id: row.id}) ON CREATE SET p.created = timestamp(), p += "
        "row.props "
        "ON MATCH SET p.seen = coalesce(p.seen, 0) + 1 WITH p, row MATCH (c:City {name: row.city}) "
        "MERGE (p)-[:LIVES_IN]->(c)",
        "LOAD CSV WITH HEADERS FROM 'file:///orders.csv' AS row CALL (row) { "
        "MATCH (c:Customer {id: toInteger(row.customer)}) CREATE (o:Order {id: row.id, total: "
        "toFloat(row.total)}) "
        "CREATE (c)-[:PLACED {at: datetime(row.at)}]->(o) } IN TRANSACTIONS OF 1000 ROWS ON ERROR CONTINUE",
        "CALL db.index.vector.queryNodes('doc_embedding', 20, $query) YIELD node AS doc, score "
        "WHERE score > 0.8 MATCH (doc)-[:IN]->(t:Topic) RETURN t.name AS topic, count(doc) AS hits",
        "MATCH (n:Account) WHEN n.balance < 0 THEN { SET n:Overdrawn RETURN n.id AS id } "
        "WHEN n.balance > 1000000 THEN RETURN n.id AS id ELSE RETURN null AS id",
        "MATCH (a:Server) WHERE a.region = $region FOREACH (s IN [(a)-[:HOSTS]->(x:Service) | x] | "
        "SET s.checked = datetime(), s.status = CASE WHEN s.up THEN 'ok' ELSE 'down' END) "
        "DETACH DELETE a",
        "MATCH p = SHORTEST 3 (a:Station {name: $from})-[:LINK]-+(b:Station {name: $to}) "
        "RETURN [n IN nodes(p) | n.name] AS route, length(p) AS hops UNION ALL "
        "MATCH (a:Station {name: $from}) RETURN [a.name] AS route, 0 AS hops",
        "CREATE CONSTRAINT person_key IF NOT EXISTS FOR (p:Person) REQUIRE (p.first, p.last) IS NODE KEY",
        "CREATE VECTOR INDEX doc_embedding IF NOT EXISTS FOR (d:Doc) ON (d.embedding) OPTIONS {indexConfig: "
        "{`vector.dimensions`: 384, `vector.similarity_function`: 'cosine'}}",
        "SHOW INDEXES YIELD name, type, labelsOrTypes WHERE type <> 'LOOKUP' ORDER BY name RETURN name, type",
    };
    return texts;
}

// Does for any list what corpus_bytes does for the expression corpus. BM_ParseStatements calls it
// once its loop is over.
std::size_t bytes_of(const std::vector<std::string>& texts) {
    std::size_t n = 0;
    for (const auto& t : texts) n += t.size();
    return n;
}

// Bytes per second and statements per second (the inverse gives microseconds per statement).
void BM_ParseStatements(benchmark::State& state) {
    const auto& texts = statement_corpus();
    for (auto _ : state) {
        for (const auto& text : texts) {
            // Queries, updates and schema commands all enter through parse_query, so one figure
            // averages very different grammar paths. Adding a long or short text shifts that
            // average, and results from before and after are then not comparable.
            auto s = parse_query(text);
            if (!s) state.SkipWithError(s.error().to_string().c_str());
            benchmark::DoNotOptimize(s);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes_of(texts)));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * texts.size()));
    // Statements are counted over the whole run, divided by the time and inverted. With 11 texts,
    // 1000 iterations make 11000 statements; if they take 0.11 s, that is 100000 per second, or 10
    // microseconds each.
    state.counters["us_per_statement"] = benchmark::Counter(
        static_cast<double>(state.iterations() * texts.size()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
}
BENCHMARK(BM_ParseStatements)->Unit(benchmark::kMicrosecond);

// One long statement: a bulk-load text of many CREATE clauses.
void BM_ParseLongStatement(benchmark::State& state) {
    // The text is assembled before the timing loop, so string building is not measured. The first
    // clause reads CREATE (:Person {id: 0, name: 'p0', tags: ['a', 'b']}), and its trailing space
    // separates it from the next. No semicolon stands between the clauses, which keeps them one
    // statement.
    std::string text;
    for (int i = 0; i < state.range(0); ++i)
        text += "CREATE (:Person {id: " + std::to_string(i) + ", name: 'p" + std::to_string(i) +
                "', tags: ['a', 'b']}) ";
    for (auto _ : state) {
        auto s = parse_query(text);
        if (!s) state.SkipWithError(s.error().to_string().c_str());
        benchmark::DoNotOptimize(s);
    }
    // One iteration parses the whole text, so the iteration time is that of all clauses together.
    // Bytes per second is the figure to compare with the short statements of BM_ParseStatements.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseLongStatement)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Parses one flat condition whose length is set by the argument, a shape that stresses operator
// chaining where the corpus stresses variety.
void BM_ParseLongOrChain(benchmark::State& state) {
    // Term 0 is already in the text, so the loop starts at 1 and an argument of 100 gives 100
    // comparisons, n.id = 0 to n.id = 99, joined by 99 ORs.
    std::string text = "n.id = 0";
    for (int i = 1; i < state.range(0); ++i) text += " OR n.id = " + std::to_string(i);
    for (auto _ : state) {
        auto e = parse_expression(text);
        benchmark::DoNotOptimize(e);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
// Two lengths show how the cost grows. If parsing is linear in the chain, bytes per second stays
// about the same from 100 to 900 terms, while a quadratic step would make the longer run clearly
// slower per byte.
BENCHMARK(BM_ParseLongOrChain)->Arg(100)->Arg(900);

void BM_DeepCopyParsedTree(benchmark::State& state) {
    // Parsed once ahead of the loop, so parsing is not in the figure. This entry has to be one
    // that parses, because the loop dereferences the result.
    auto e = parse_expression(corpus()[1]);
    for (auto _ : state) {
        // The copy is destroyed at the end of each iteration, so the figure is for copying a tree
        // and freeing it again.
        Expr copy = *e;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_DeepCopyParsedTree);

}  // namespace

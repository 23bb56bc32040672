// Parse throughput of the Cypher front end over a corpus of realistic expressions and clause bodies.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "cypher/lexer.h"
#include "cypher/parser.h"

namespace {

using namespace pelmanor;

// Realistic query fragments: the front end's expression entry takes them whole (MATCH bodies go through
// EXISTS/COLLECT subqueries, which exercise the pattern and clause parsers).
const std::vector<std::string>& corpus() {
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

std::size_t corpus_bytes() {
    std::size_t n = 0;
    for (const auto& t : corpus()) n += t.size();
    return n;
}

void BM_TokenizeCorpus(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& text : corpus()) {
            auto tokens = tokenize(text);
            benchmark::DoNotOptimize(tokens);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus_bytes()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * corpus().size()));
}
BENCHMARK(BM_TokenizeCorpus);

void BM_ParseCorpus(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& text : corpus()) {
            auto e = parse_expression(text);
            if (!e) state.SkipWithError(e.error().to_string().c_str());
            benchmark::DoNotOptimize(e);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus_bytes()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * corpus().size()));
}
BENCHMARK(BM_ParseCorpus);

void BM_ParseLongOrChain(benchmark::State& state) {
    std::string text = "n.id = 0";
    for (int i = 1; i < state.range(0); ++i) text += " OR n.id = " + std::to_string(i);
    for (auto _ : state) {
        auto e = parse_expression(text);
        benchmark::DoNotOptimize(e);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseLongOrChain)->Arg(100)->Arg(900);

void BM_DeepCopyParsedTree(benchmark::State& state) {
    auto e = parse_expression(corpus()[1]);
    for (auto _ : state) {
        Expr copy = *e;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_DeepCopyParsedTree);

}  // namespace

// Throughput of the GQL front end over a generated program of many clauses: the lexer alone, and the
// lexer and parser together, at two sizes (the time should double with the text).

#include <benchmark/benchmark.h>

#include <string>

#include "counting_new.h"
#include "gql/lexer.h"
#include "gql/parser.h"

namespace {

using namespace pelmanor::gql;

// Appends whole statements in rotation until the text holds at least `bytes` characters, so the
// result usually runs past the request by part of a statement. The same size gives the same text,
// which keeps the benchmarks below comparable; 0 gives an empty string.
std::string program(std::size_t bytes) {
    static const char* statements[] = {
        "MATCH (a:Person {name: 'Ann', age: 42})-[r:KNOWS*1..3]->(b:Person) WHERE a.age > 30 AND b.city <> $city "
        "RETURN a.name AS n, count(b) AS c ORDER BY c DESC LIMIT 10",
        "MATCH TRAIL p = (x)((u)-[e:ROAD]->(v)){1,4}-->(y:City) WHERE x.km < 100 LET d = x.km * 1.5 + 2 "
        "FILTER d IS NOT NULL RETURN p, CASE WHEN d > 10 THEN 'far' ELSE 'near' END AS kind",
        "INSERT (n:Item {id: 17, tags: ['a', 'b'], at: DATE '2024-01-31'})-[:IN]->(m:Box)",
        "MATCH (n:Item) SET n.seen = true, n += {score: n.score * 2} REMOVE n:Old",
        "MATCH (n) WHERE EXISTS { MATCH (n)-[:OWNS]->(m) WHERE m.value >= 1000 } RETURN n.id || '-' || n.kind",
    };
    std::string out;
    for (std::size_t i = 0; out.size() < bytes; ++i) {
        if (!out.empty()) out += ";\n";
        // The 5 has to match the number of entries in `statements`: a larger value would read past
        // the array, a smaller one would leave entries out.
        out += statements[i % 5];
    }
    return out;
}

void BM_GqlTokenize(benchmark::State& state) {
    const std::string text = program(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto tokens = gql_tokenize(text);
        benchmark::DoNotOptimize(tokens);
    }
    // Counts the real text length, since `program` can overshoot the requested size.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
// 100 << 10 is 102400 bytes and 200 << 10 is 204800, so linear cost shows as equal bytes per
// second.
BENCHMARK(BM_GqlTokenize)->Arg(100 << 10)->Arg(200 << 10);

// Tokenizing is timed here too; the parser's share is the difference from BM_GqlTokenize at the
// same size.
void BM_GqlTokenizeAndParse(benchmark::State& state) {
    const std::string text = program(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto tokens = gql_tokenize(text);
        auto parsed = parse_gql_program(*tokens, text);
        if (!parsed) state.SkipWithError("the generated program does not parse");
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_GqlTokenizeAndParse)->Arg(100 << 10)->Arg(200 << 10);

}  // namespace

// The heap the parsed tree holds (tokens and text excluded), as a multiple of the text's size.
void BM_GqlTreeBytes(benchmark::State& state) {
    const std::string text = program(static_cast<std::size_t>(state.range(0)));
    double ratio = 0;
    for (auto _ : state) {
        auto tokens = gql_tokenize(text);
        // Read after tokenizing, so the tokens and text are live in both readings and cancel out.
        const std::int64_t before = g_live_bytes.load();
        auto parsed = parse_gql_program(*tokens, text);
        if (!parsed) state.SkipWithError("the generated program does not parse");
        // Must be read while `parsed` is alive, as its heap is released when the iteration ends.
        // For a 102400-byte text, 1024000 more live bytes give 10.
        ratio = static_cast<double>(g_live_bytes.load() - before) / static_cast<double>(text.size());
        benchmark::DoNotOptimize(parsed);
    }
    state.counters["tree_bytes_per_text_byte"] = ratio;
}
BENCHMARK(BM_GqlTreeBytes)->Arg(100 << 10)->Iterations(3);

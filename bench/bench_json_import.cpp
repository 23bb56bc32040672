// The JSON-lines import without Python around it, on an exported graph's lines (nodes `Person {id, name,
// score}`, twice as many relationships `KNOWS {note, since, weight}` between random nodes; the second
// argument is the number of nodes): the whole import into a write
// transaction, records made one by one (batch 1) against in batches (the default), without and with a log
// (third argument), with the abort that follows left out of the time; and the reading of the lines alone, as document trees (json_from_str) against
// the import's own pass. Reports records per second.
//
//     cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELMANOR_BUILD_BENCH=ON
//     cmake --build build/bench -j3 --target bench_json_import && build/bench/bench/bench_json_import
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <map>
#include <random>
#include <string>

#include "core/tx/recover.h"
#include "core/tx/shared_state.h"
#include "core/tx/transaction.h"
#include "cypher/exec/result_set.h"
#include "cypher/value/value_json.h"
#include "interchange/export/json_lines.h"

namespace pelmanor {
namespace {

// The lines of a graph of `nodes` nodes and twice as many relationships, made once per size.
const std::string& exported_text(std::uint64_t nodes) {
    static std::map<std::uint64_t, std::string> texts;
    const std::uint64_t relationships = 2 * nodes;
    auto [it, made] = texts.try_emplace(nodes);
    if (made) {
        std::string& out = it->second;
        std::mt19937_64 rng(7);
        for (std::uint64_t i = 0; i < nodes; ++i)
            out += fmt::format(R"({{"id":"{}","labels":["Person"],"properties":{{"id":{},"name":"person {}",)"
                               R"("score":{}}},"type":"node"}})"
                               "\n",
                               i, i, i, static_cast<double>(i) * 0.5);
        for (std::uint64_t i = 0; i < relationships; ++i)
            out += fmt::format(R"({{"end":{{"id":"{}","labels":["Person"]}},"id":"{}","label":"KNOWS",)"
                               R"("properties":{{"note":"r{}","since":{},"weight":{}}},)"
                               R"("start":{{"id":"{}","labels":["Person"]}},"type":"relationship"}})"
                               "\n",
                               rng() % nodes, i, i, 1990 + i % 30, static_cast<double>(i % 100) / 7, rng() % nodes);
    }
    return it->second;
}

void report(benchmark::State& state, std::uint64_t nodes, double seconds) {
    const double records = static_cast<double>(3 * nodes) * static_cast<double>(state.iterations());
    state.counters["records_per_s"] = records / seconds;
}

void BM_ImportJsonLines(benchmark::State& state) {
    const auto batch = static_cast<std::size_t>(state.range(0));
    const auto nodes = static_cast<std::uint64_t>(state.range(1));
    const bool logged = state.range(2) != 0;
    const std::string& text = exported_text(nodes);
    char folder[] = "/tmp/bench_json_import_XXXXXX";
    if (logged && mkdtemp(folder) == nullptr) state.SkipWithError("no temporary folder");
    double seconds = 0;
    for (auto _ : state) {
        // With a log beside a data file, as a database opened from Python has: each creation is also queued
        // as a logged operation.
        std::unique_ptr<SharedGraphState> shared;
        if (logged) {
            auto recovered = recover(std::string(folder) + "/db.pmdb", Graph(), 0);
            if (!recovered) {
                state.SkipWithError("no log");
                break;
            }
            shared = std::move(*recovered);
        } else {
            shared = std::make_unique<SharedGraphState>(Graph());
        }
        auto tx = WriteTransaction::begin(*shared);
        statistics_zero();
        const auto start = std::chrono::steady_clock::now();
        auto out = import_json_lines(*tx, text, batch);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!out || out->nodes != nodes || out->relationships != 2 * nodes) state.SkipWithError("import failed");
        state.PauseTiming();
        tx->abort();
        state.ResumeTiming();
    }
    if (logged) std::filesystem::remove_all(folder);
    report(state, nodes, seconds);
}
BENCHMARK(BM_ImportJsonLines)
    ->ArgsProduct({{1, static_cast<std::int64_t>(kJsonImportBatch)}, {200'000, 1'000'000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Each line of the text read by `read` (true when the line is good), timed; every line must be good.
template <class Read>
void read_lines(benchmark::State& state, Read read) {
    const auto nodes = static_cast<std::uint64_t>(state.range(0));
    const std::string& text = exported_text(nodes);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::size_t from = 0, good = 0;
        while (from < text.size()) {
            const std::size_t end = text.find('\n', from);
            good += read(std::string_view(text).substr(from, end - from));
            from = end + 1;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (good != 3 * nodes) state.SkipWithError("a line failed");
    }
    report(state, nodes, seconds);
}

// Every line read as a document tree, as the import did before it read lines value by value.
void BM_ReadLinesAsTrees(benchmark::State& state) {
    read_lines(state, [](std::string_view line) { return json_from_str(line).has_value(); });
}
BENCHMARK(BM_ReadLinesAsTrees)->Arg(200'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every line passed over with the value-by-value reader: the least any reading of the lines costs.
void BM_SkipLines(benchmark::State& state) {
    read_lines(state, [](std::string_view line) {
        JsonCursor cursor(line);
        return cursor.skip() && cursor.finish();
    });
}
BENCHMARK(BM_SkipLines)->Arg(200'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace pelmanor

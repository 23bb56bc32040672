// Checkpoint and open of a large graph: 1M nodes and 5M edges with a few properties each.
//
// The benchmarks run in order on one database: a full rewrite (a new database's first checkpoint), an
// incremental checkpoint after 1% of the nodes and edges changed, and an open of the resulting file.
// Each reports its time and, as counters, the process's peak resident memory during the operation and
// the resident memory before it (the peak is reset first through /proc/self/clear_refs).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "core/graph/graph.h"
#include "core/storage/database.h"
#include "process_memory.h"
#include "core/tx/shared_state.h"

namespace pelmanor {
namespace {

constexpr std::uint64_t kNodes = 1'000'000;
constexpr std::uint64_t kEdgesPerNode = 5;

using bench::reset_peak;
using bench::status_mb;

// State handed from one benchmark to the next: the full rewrite opens db and fills it, the
// incremental run changes and then closes it, and the open run reads the file at path and deletes
// dir.
struct Shared {
    std::filesystem::path dir;
    std::string path;
    std::unique_ptr<Database> db;
};

// Built on the first call and kept for the whole process. The process id in the directory name
// keeps concurrent runs apart, and db stays null until the full rewrite has opened it.
Shared& shared() {
    static Shared s = [] {
        Shared s;
        s.dir =
            std::filesystem::temp_directory_path() / ("pelmanor_bench_ckpt_" + std::to_string(::getpid()));
        std::filesystem::remove_all(s.dir);
        std::filesystem::create_directories(s.dir);
        s.path = (s.dir / "graph.pmdb").string();
        return s;
    }();
    return s;
}

// Every tenth node is a Company, the others Person. Each node gets one outgoing edge of each of
// the five types to a random target, so self-loops can occur. The fixed seed repeats the same
// draws on every run.
void build(Graph& g) {
    g.reserve(kNodes, kNodes * kEdgesPerNode);
    const std::vector<std::string> person{"Person"};
    const std::vector<std::string> company{"Company"};
    for (std::uint64_t i = 0; i < kNodes; ++i) {
        PropertyValue::Map props;
        props["id"] = PropertyValue(static_cast<std::int64_t>(i));
        props["name"] = PropertyValue("name_" + std::to_string(i));
        // Scores run from 0 to 999/7; node 1500, for example, gets 500 / 7, about 71.4.
        props["score"] = PropertyValue(static_cast<double>(i % 1000) / 7.0);
        (void)g.create_node(i % 10 == 0 ? company : person, props);
    }
    std::mt19937_64 rng(42);
    const char* types[] = {"KNOWS", "LIKES", "WORKS_AT", "FOLLOWS", "MENTIONS"};
    for (std::uint64_t i = 0; i < kNodes; ++i) {
        for (std::uint64_t k = 0; k < kEdgesPerNode; ++k) {
            PropertyValue::Map props;
            props["weight"] = PropertyValue(static_cast<double>(rng() % 100) / 10.0);
            // Years 1990 to 2024.
            props["since"] = PropertyValue(static_cast<std::int64_t>(1990 + rng() % 35));
            (void)g.create_edge(i, rng() % kNodes, types[k], props);
        }
    }
}

// Must run right after the measured loop, since VmHWM keeps rising with any later allocation.
void report(benchmark::State& state, double rss_before) {
    state.counters["peak_rss_MB"] = status_mb("VmHWM:");
    state.counters["rss_before_MB"] = rss_before;
}

void BM_CheckpointFullRewrite(benchmark::State& state) {
    Shared& s = shared();
    auto db = Database::open(s.path);
    if (!db) {
        state.SkipWithError(db.error().message().c_str());
        return;
    }
    s.db = std::move(*db);
    build(s.db->graph());
    const double before = status_mb("VmRSS:");
    // Without this the peak would include what building the graph needed. The graph itself is
    // still resident, so it counts in both figures.
    reset_peak();
    for (auto _ : state) {
        auto r = s.db->checkpoint();
        if (!r) state.SkipWithError(r.error().message().c_str());
    }
    report(state, before);
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(s.path)) / (1024.0 * 1024.0);
}

void BM_CheckpointIncremental1Percent(benchmark::State& state) {
    Shared& s = shared();
    // Null when a benchmark filter left out the full rewrite or its open failed.
    if (!s.db) {
        state.SkipWithError("no database");
        return;
    }
    Graph& g = s.db->graph();
    // Every hundredth id: 10,000 nodes here and 50,000 edges below. This relies on ids running
    // from 0 in creation order. The new score of -1.0 differs from every built one, which are all
    // non-negative.
    for (std::uint64_t i = 0; i < kNodes; i += 100) {
        (void)g.set_node_properties(i, {{"score", PropertyValue(-1.0)}, {"touched", PropertyValue(true)}});
    }
    for (std::uint64_t e = 0; e < kNodes * kEdgesPerNode; e += 100) {
        (void)g.set_edge_properties(e, {{"weight", PropertyValue(0.5)}});
    }
    const double before = status_mb("VmRSS:");
    reset_peak();
    for (auto _ : state) {
        auto r = s.db->checkpoint();
        if (!r) state.SkipWithError(r.error().message().c_str());
    }
    report(state, before);
    // Closes the database so that the next benchmark opens the file afresh, without this graph in
    // memory.
    s.db.reset();
}

void BM_Open(benchmark::State& state) {
    Shared& s = shared();
    const double before = status_mb("VmRSS:");
    reset_peak();
    for (auto _ : state) {
        auto db = Database::open(s.path);
        if (!db) {
            state.SkipWithError(db.error().message().c_str());
            break;
        }
        state.counters["nodes"] = static_cast<double>((*db)->graph().node_count());
        state.counters["edges"] = static_cast<double>((*db)->graph().edge_count());
        state.counters["peak_rss_MB"] = status_mb("VmHWM:");
        state.PauseTiming();
        // Resets the pointer held in the result, which destroys the opened database; the timer is
        // paused so that closing is not counted as opening.
        db->reset();
        state.ResumeTiming();
    }
    state.counters["rss_before_MB"] = before;
    std::filesystem::remove_all(s.dir);
}

// Registration order is run order, and each benchmark depends on the one before. One iteration
// each, because a second checkpoint would find the changes already written. Real time includes
// waits on the disk and work on other threads.
BENCHMARK(BM_CheckpointFullRewrite)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_CheckpointIncremental1Percent)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Open)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace pelmanor

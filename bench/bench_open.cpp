// Opening and closing a large database file: the load of every page, the rebuild of the graph, and the
// close that frees it. The graph is the Python bulk-load benchmark's: N `Person {id, name, age}` nodes and
// M `KNOWS {since}` relationships, with an index on Person.id. Stage times of each open are printed with
// PELMANOR_OPEN_TRACE=1.
//
//    PELMANOR_OPEN_FILE   data file to open; made first when it does not exist (default: a temporary file)
//    PELMANOR_OPEN_NODES  nodes of a file made here (default 200000)
//    PELMANOR_OPEN_RELS   relationships of a file made here (default 2000000)
//    PELMANOR_OPEN_REPEAT opens per run (default 3); 1 measures an open into a fresh process, as a
//                         program's first open is
//
// A file made once at 1M / 10M can be opened by any number of runs. Each benchmark reports, as counters,
// the resident memory before the open, after it (the steady graph) and the peak during it (the peak is
// reset first through /proc/self/clear_refs).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/graph/graph.h"
#include "core/storage/database.h"
#include "process_memory.h"

namespace pelmanor {
namespace {

using bench::reset_peak;
using bench::status_mb;

std::uint64_t env_count(const char* name, std::uint64_t fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 10) : fallback;
}

bool make_file(const std::string& path, std::uint64_t n, std::uint64_t m) {
    auto db = Database::open(path);
    if (!db) return false;
    Graph& g = (*db)->graph();
    g.reserve(n, m);
    const std::vector<std::string> person{"Person"};
    for (std::uint64_t i = 0; i < n; ++i) {
        PropertyValue::Map props;
        props["id"] = PropertyValue(static_cast<std::int64_t>(i));
        props["name"] = PropertyValue("p" + std::to_string(i));
        props["age"] = PropertyValue(static_cast<std::int64_t>(20 + i % 50));
        if (!g.create_node(person, props)) return false;
    }
    for (std::uint64_t i = 0; i < m; ++i) {
        PropertyValue::Map props;
        props["since"] = PropertyValue(static_cast<std::int64_t>(1990 + i % 30));
        if (!g.create_edge(i % n, (i * 7919 + 13) % n, "KNOWS", props)) return false;
    }
    // As the end-to-end benchmark's graph has: the open builds it again from the nodes.
    if (!g.create_index("person_id", "Person", "id")) return false;
    return static_cast<bool>((*db)->checkpoint());
}

struct Target {
    std::filesystem::path temp_dir;  // empty when the file was named by the caller
    std::string path;
    bool ready = false;
};

Target* made = nullptr;

Target& target() {
    static Target t = [] {
        Target t;
        if (const char* named = std::getenv("PELMANOR_OPEN_FILE"); named != nullptr && *named != '\0') {
            t.path = named;
        } else {
            t.temp_dir =
                std::filesystem::temp_directory_path() / ("pelmanor_bench_open_" + std::to_string(::getpid()));
            std::filesystem::remove_all(t.temp_dir);
            std::filesystem::create_directories(t.temp_dir);
            t.path = (t.temp_dir / "graph.pmdb").string();
        }
        t.ready = std::filesystem::exists(t.path) ||
                  make_file(t.path, env_count("PELMANOR_OPEN_NODES", 200'000),
                            env_count("PELMANOR_OPEN_RELS", 2'000'000));
        return t;
    }();
    made = &t;
    return t;
}

// Open until ready, then close; the close is timed apart and reported as a counter.
void BM_OpenDatabase(benchmark::State& state) {
    Target& t = target();
    if (!t.ready) {
        state.SkipWithError("could not make the data file");
        return;
    }
    double close_s = 0;
    double peak = 0;
    double steady = 0;
    const double before = status_mb("VmRSS:");
    for (auto _ : state) {
        state.PauseTiming();
        reset_peak();
        state.ResumeTiming();
        auto db = Database::open(t.path);
        if (!db) {
            state.SkipWithError(db.error().message().c_str());
            break;
        }
        state.PauseTiming();
        peak = status_mb("VmHWM:") - before;
        steady = status_mb("VmRSS:") - before;
        state.counters["nodes"] = static_cast<double>((*db)->graph().node_count());
        state.counters["edges"] = static_cast<double>((*db)->graph().edge_count());
        const auto start = std::chrono::steady_clock::now();
        db->reset();
        close_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.ResumeTiming();
    }
    state.counters["close_s"] = close_s / static_cast<double>(state.iterations());
    state.counters["steady_MB"] = steady;
    state.counters["peak_MB"] = peak;
    state.counters["peak_per_steady"] = steady > 0 ? peak / steady : 0;
}

BENCHMARK(BM_OpenDatabase)
    ->Iterations(static_cast<benchmark::IterationCount>(env_count("PELMANOR_OPEN_REPEAT", 3)))
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

struct Cleanup {
    ~Cleanup() {
        if (made != nullptr && !made->temp_dir.empty()) std::filesystem::remove_all(made->temp_dir);
    }
} cleanup;

}  // namespace
}  // namespace pelmanor

// LOAD CSV WITH HEADERS of a generated file into CREATE (:P {...}), one node per record, through the
// parser, planner and executor over an in-memory graph. Reports rows per second. The row count comes
// from PELMANOR_BENCH_CSV_ROWS (default 1,000,000).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/graph/graph.h"
#include "cypher/parser/parser.h"
#include "cypher/plan/execute.h"
#include "cypher/planner/catalog.h"
#include "cypher/planner/statement.h"

namespace pelmanor {
namespace {

std::int64_t rows_from_env() {
    if (const char* v = std::getenv("PELMANOR_BENCH_CSV_ROWS")) return std::atoll(v);
    return 1'000'000;
}

void BM_LoadCsvCreate(benchmark::State& st) {
    const std::int64_t rows = rows_from_env();
    const std::string path =
        (std::filesystem::temp_directory_path() / ("pelmanor-bench-load-" + std::to_string(::getpid()) + ".csv"))
            .string();
    {
        std::ofstream out(path);
        out << "id,name,score\n";
        for (std::int64_t i = 0; i < rows; ++i) out << i << ",name" << i << "," << (i % 1000) << ".5\n";
    }
    const std::string text = "LOAD CSV WITH HEADERS FROM '" + path +
                             "' AS r CREATE (:P {id: toInteger(r.id), name: r.name, score: toFloat(r.score)})";
    for (auto _ : st) {
        Graph g;
        auto statement = parse_query(text);
        auto plan = plan_statement(*statement, IndexCatalog::from_graph(g));
        const auto t0 = std::chrono::steady_clock::now();
        auto rs = execute_plan(*plan, g);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!rs) {
            st.SkipWithError(rs.error().to_string().c_str());
            break;
        }
        st.counters["rows_per_s"] = static_cast<double>(rows) / s;
        st.counters["nodes"] = static_cast<double>(g.node_count());
    }
    std::filesystem::remove(path);
}
BENCHMARK(BM_LoadCsvCreate)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace pelmanor

// MERGE of nodes by a key in bulk, inside one write transaction: UNWIND range(1, N) AS i MERGE (:P {id: i %
// (N / 2)}), so every key is created once and matched once. With a uniqueness constraint on P.id the
// candidates come from the constraint's index; without one every row scans the label. Reports rows per
// second. N is PELMANOR_BENCH_MERGE_ROWS (default 100000) with the constraint, and a tenth of it without.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>

#include "core/tx/shared_state.h"
#include "core/tx/transaction.h"
#include "cypher/exec/query_state.h"
#include "cypher/parser/parser.h"
#include "cypher/plan/execute.h"
#include "cypher/planner/catalog.h"
#include "cypher/planner/statement.h"

namespace pelmanor {
namespace {

std::int64_t rows_from_env() {
    if (const char* v = std::getenv("PELMANOR_BENCH_MERGE_ROWS")) return std::atoll(v);
    return 100'000;
}

bool run_statement(const std::string& text, GraphView& g) {
    auto statement = parse_query(text);
    if (!statement) return false;
    auto plan = plan_statement(*statement, IndexCatalog::from_graph(g));
    if (!plan) return false;
    return execute_plan(*plan, g).has_value();
}

void BM_MergeNodesByKey(benchmark::State& st) {
    const bool constrained = st.range(0) != 0;
    const std::int64_t rows = constrained ? rows_from_env() : rows_from_env() / 10;
    const std::string merge = fmt::format("UNWIND range(1, {}) AS i MERGE (:P {{id: i % {}}})", rows, rows / 2);
    double seconds = 0;
    for (auto _ : st) {
        SharedGraphState state;
        auto tx = WriteTransaction::begin(state);
        if (constrained && !run_statement("CREATE CONSTRAINT p_id FOR (n:P) REQUIRE n.id IS UNIQUE", *tx)) {
            st.SkipWithError("constraint refused");
            break;
        }
        statistics_zero();
        const auto t0 = std::chrono::steady_clock::now();
        if (!run_statement(merge, *tx)) {
            st.SkipWithError("MERGE failed");
            break;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        st.counters["nodes_created"] = static_cast<double>(statistics_read().get(StatCounter::NodesCreated));
        tx->abort();
    }
    st.counters["rows"] = static_cast<double>(rows);
    if (seconds > 0) st.counters["rows_per_s"] = static_cast<double>(rows) * st.iterations() / seconds;
}
BENCHMARK(BM_MergeNodesByKey)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelmanor

// Cypher writes in bulk through the session inside one write transaction with the logical log attached:
// UNWIND over a range creating a node per row, then a relationship per row between nodes found by an
// indexed id. Reports rows per second and the bytes the commit appends to the log per row.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/graph/graph.h"
#include "core/tx/log_op.h"
#include "core/tx/recover.h"
#include "core/tx/shared_state.h"
#include "core/tx/transaction.h"
#include "cypher/session/session.h"

namespace pelmanor {
namespace {

std::int64_t rows_from_env() {
    if (const char* v = std::getenv("PELMANOR_BENCH_WRITE_ROWS")) return std::atoll(v);
    return 1'000'000;
}

// A log record: a 16-byte header, the payload and a CRC-32, padded to 8 bytes.
std::uint64_t log_bytes(const WriteTransaction& tx) {
    std::uint64_t total = 0;
    for (const LogOp& op : tx.op_list()) {
        auto bytes = encode_log_op(op);
        if (bytes) total += (16 + bytes->size() + 4 + 7) / 8 * 8;
    }
    return total;
}

struct ScratchDb {
    std::string dir;
    std::unique_ptr<SharedGraphState> state;
    ScratchDb() {
        char tmpl[] = "/tmp/pelmanor-bench-writes-XXXXXX";
        dir = ::mkdtemp(tmpl);
        auto s = recover(dir + "/g.pmdb", Graph(), 0);
        if (s) state = std::move(*s);
    }
    ~ScratchDb() {
        state.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// Rows per second of the statement alone and with its commit (a transaction whose log batch does not fit
// one log segment cannot commit: committed reads 0 and the transaction is aborted).
void finish(benchmark::State& st, WriteTransaction& tx, std::int64_t rows,
            std::chrono::steady_clock::time_point t0) {
    const double run_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const std::uint64_t bytes = log_bytes(tx);
    auto committed = tx.commit();
    if (!committed) tx.abort();
    const double total_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    st.counters["rows_per_s"] = static_cast<double>(rows) / run_s;
    st.counters["rows_per_s_with_commit"] = committed ? static_cast<double>(rows) / total_s : 0.0;
    st.counters["committed"] = committed ? 1 : 0;
    st.counters["log_bytes_per_row"] = static_cast<double>(bytes) / static_cast<double>(rows);
}

void BM_CreateNodes(benchmark::State& st) {
    const std::int64_t n = rows_from_env();
    for (auto _ : st) {
        ScratchDb db;
        auto tx = WriteTransaction::begin(*db.state);
        const auto t0 = std::chrono::steady_clock::now();
        auto rs = run_query(*tx, fmt::format("UNWIND range(1, {}) AS i CREATE (:P {{id: i, name: 'n' + i}})", n));
        if (!rs) {
            st.SkipWithError(rs.error().to_string().c_str());
            return;
        }
        finish(st, *tx, n, t0);
    }
}
BENCHMARK(BM_CreateNodes)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CreateRelationshipsByIndexedId(benchmark::State& st) {
    const std::int64_t n = rows_from_env();
    for (auto _ : st) {
        ScratchDb db;
        {
            auto tx = WriteTransaction::begin(*db.state);
            if (!tx->create_index("p_id", "P", "id") ||
                !run_query(*tx, fmt::format("UNWIND range(1, {}) AS i CREATE (:P {{id: i}})", n)) ||
                !tx->commit()) {
                st.SkipWithError("setup failed");
                return;
            }
        }
        auto tx = WriteTransaction::begin(*db.state);
        const auto t0 = std::chrono::steady_clock::now();
        auto rs = run_query(*tx, fmt::format("UNWIND range(1, {}) AS i MATCH (a:P {{id: i}}), (b:P {{id: i + 1}}) "
                                             "CREATE (a)-[:NEXT {{at: i}}]->(b)",
                                             n - 1));
        if (!rs) {
            st.SkipWithError(rs.error().to_string().c_str());
            return;
        }
        finish(st, *tx, n - 1, t0);
    }
}
BENCHMARK(BM_CreateRelationshipsByIndexedId)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelmanor

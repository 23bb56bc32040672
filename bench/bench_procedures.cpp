// Procedure records to rows: one million algorithm-style records (nodeId, score) turned into rows on one
// thread and in parallel on a task arena of 2, 4 and 8 workers, yielding both columns or nodeId alone, from
// records held one by one (RecordsToRows) and held column by column as the algorithm routes answer them
// (ColumnsToRows). The records are rebuilt outside the timed part before every iteration (the conversion
// uses them up). The CPU
// time of all threads is reported beside the wall-clock time (see worker_scaling.h). The Cold figures make
// the rows in memory the process gets from the system anew, as the first large call of a process does.
//
//   build/bench/bench/bench_procedures --benchmark_filter='(Records|Columns)ToRows|RowBufferAllocation'

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <string>
#include <utility>
#include <vector>

#include "cypher/catalog/invocation.h"
#include "worker_scaling.h"

namespace pelmanor {
namespace {

constexpr std::size_t kRecords = 1000000;

std::vector<ProcedureRecord> algorithm_records() {
    std::vector<ProcedureRecord> out;
    out.reserve(kRecords);
    for (std::size_t i = 0; i < kRecords; ++i)
        out.push_back(ProcedureRecord{{"nodeId", Value::integer(static_cast<std::int64_t>(i))},
                                      {"score", Value::floating(static_cast<double>(i) * 0.5)}});
    return out;
}

ProcedureColumns algorithm_columns() {
    ProcedureColumns out;
    out.records = kRecords;
    out.columns.resize(2);
    out.columns[0].name = "nodeId";
    out.columns[1].name = "score";
    out.columns[0].values.reserve(kRecords);
    out.columns[1].values.reserve(kRecords);
    for (std::size_t i = 0; i < kRecords; ++i) {
        out.columns[0].values.push_back(Value::integer(static_cast<std::int64_t>(i)));
        out.columns[1].values.push_back(Value::floating(static_cast<double>(i) * 0.5));
    }
    return out;
}

// state.range(0): workers (1 = the one-thread loop); state.range(1): 2 = YIELD nodeId, score; 1 = YIELD nodeId.
// With `cold`, the heap gives its free memory back to the system before every run, so that the rows are
// made in memory the process has not touched yet, as in the first large call of a process.
template <bool ByColumn>
void records_to_rows(benchmark::State& state, bool cold) {
    const auto workers = static_cast<int>(state.range(0));
    const bool both = state.range(1) == 2;
    Frame frame;
    frame_add_variable(frame, "nodeId", VarKind::Any);
    std::vector<std::pair<std::string, std::string>> yields = {{"nodeId", "nodeId"}};
    if (both) {
        frame_add_variable(frame, "score", VarKind::Any);
        yields.emplace_back("score", "score");
    }
    const OutputBinding binding = OutputBinding::of(yields, {}, frame);
    const Row input = row_acquire(frame.width());
    tbb::task_arena arena(workers);
    bench::WorkerCpu cpu;
    for (auto _ : state) {
        state.PauseTiming();
        ProcedureColumns records;
        std::vector<ProcedureRecord> one_by_one;
        if constexpr (ByColumn) {
            records = algorithm_columns();
        } else {
            one_by_one = algorithm_records();
        }
        std::vector<Row> rows;
        if (cold) malloc_trim(0);
        state.ResumeTiming();
        cpu.measure([&] {
            arena.execute([&] {
                if constexpr (ByColumn) {
                    append_column_rows(input, std::move(records), binding, rows, workers > 1);
                } else {
                    append_record_rows(input, std::move(one_by_one), binding, rows, workers > 1);
                }
            });
        });
        benchmark::DoNotOptimize(rows.data());
        state.PauseTiming();
        rows.clear();
        records = {};
        one_by_one = {};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kRecords));
    cpu.report(state);
}
// The allocator's share of the figures above: one row buffer of two cells per record, allocated on one
// thread or on the workers and filled, then freed on the calling thread as a consumer of the rows does.
// With the C library's allocator, buffers freed on another thread come back to a worker's heap in a way
// that makes its allocations scale poorly with the number of workers; this figure is that ceiling.
void BM_RowBufferAllocation(benchmark::State& state) {
    const auto workers = static_cast<int>(state.range(0));
    tbb::task_arena arena(workers);
    std::vector<std::vector<Slot>> buffers(kRecords);
    bench::WorkerCpu cpu;
    for (auto _ : state) {
        cpu.measure([&] {
            arena.execute([&] {
                tbb::parallel_for(tbb::blocked_range<std::size_t>(0, kRecords, kRecords / (workers * 8)),
                                  [&](const tbb::blocked_range<std::size_t>& r) {
                                      for (std::size_t i = r.begin(); i < r.end(); ++i) {
                                          buffers[i].reserve(2);
                                          buffers[i].emplace_back(Slot::integer(static_cast<std::int64_t>(i)));
                                          buffers[i].emplace_back(Slot::floating(0.5));
                                      }
                                  },
                                  tbb::simple_partitioner());
            });
        });
        benchmark::DoNotOptimize(buffers.data());
        state.PauseTiming();
        for (auto& b : buffers) std::vector<Slot>().swap(b);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kRecords));
    cpu.report(state);
}
BENCHMARK(BM_RowBufferAllocation)
    ->ArgsProduct({{1, 2, 4, 8}})
    ->ArgNames({"workers"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_RecordsToRows(benchmark::State& state) { records_to_rows<false>(state, false); }
void BM_RecordsToRowsCold(benchmark::State& state) { records_to_rows<false>(state, true); }
void BM_ColumnsToRows(benchmark::State& state) { records_to_rows<true>(state, false); }
void BM_ColumnsToRowsCold(benchmark::State& state) { records_to_rows<true>(state, true); }
BENCHMARK(BM_RecordsToRows)
    ->ArgsProduct({{1, 2, 4, 8}, {2, 1}})
    ->ArgNames({"workers", "columns"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RecordsToRowsCold)
    ->ArgsProduct({{1, 2, 4, 8}, {2}})
    ->ArgNames({"workers", "columns"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ColumnsToRows)
    ->ArgsProduct({{1, 2, 4, 8}, {2, 1}})
    ->ArgNames({"workers", "columns"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ColumnsToRowsCold)
    ->ArgsProduct({{1, 2, 4, 8}, {2}})
    ->ArgNames({"workers", "columns"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace pelmanor

// Parallel pipelines against serial runs on the 1M-node / 10M-relationship graph, whole statements from
// query text to finished rows (`execute_plan`): filtered scans (rows out, and a grouped aggregate over
// them), a one-hop expansion with a filter on the far end and a count, and two-hop expansion counts (from
// the 1000 Start nodes, and from every node with the count taken over the rows of the chain). The first
// argument is the number of pool threads (0: serial, the pool switched off); each run happens inside a
// task arena of that many threads.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <tbb/task_arena.h>

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "cypher/aggregation/eager_aggregation.h"
#include "cypher/optimizer/optimizer.h"
#include "cypher/parser/parser.h"
#include "cypher/plan/execute.h"
#include "cypher/plan/pipeline_par.h"
#include "cypher/planner/catalog.h"
#include "cypher/planner/statement.h"
#include "million_graph.h"

namespace pelmanor {
namespace {

double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

Plan plan_of(std::string_view text, Graph& graph) {
    auto statement = parse_query(text);
    if (!statement) std::abort();
    const IndexCatalog catalog = IndexCatalog::from_graph(graph);
    auto plan = plan_statement(*statement, catalog);
    if (!plan) std::abort();
    return optimize_plan(std::move(*plan), graph, catalog);
}

// `row_path`: aggregations take their rows from the operators (and so from the pool) instead of the
// kernels that answer them without rows.
void run_query(benchmark::State& state, std::string_view text, bool row_path = false) {
    Graph& g = bench::million_graph();
    const Plan plan = plan_of(text, g);
    const int threads = static_cast<int>(state.range(0));
    PipelineTuning tuning;
    tuning.enabled = threads > 0;
    ScopedPipelineTuning scoped(tuning);
    tbb::task_arena arena(threads > 0 ? threads : 1);
    std::size_t rows = 0;
    const std::uint64_t runs_before = parallel_pipeline_runs();
    const double cpu_before = process_cpu_seconds();
    const auto wall_before = std::chrono::steady_clock::now();
    for (auto _ : state) {
        arena.execute([&] {
            set_aggregation_fast_paths(!row_path);
            auto rs = execute_plan(plan, g);
            set_aggregation_fast_paths(true);
            if (!rs) std::abort();
            rows = rs->rows.size();
        });
    }
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_before;
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["parallel"] = parallel_pipeline_runs() > runs_before ? 1 : 0;
    // CPU seconds of all threads per wall second: how many cores the runs kept busy.
    state.counters["cores_busy"] = (process_cpu_seconds() - cpu_before) / wall.count();
}

void thread_counts(benchmark::internal::Benchmark* b) {
    const int all = static_cast<int>(std::thread::hardware_concurrency());
    for (int t : {0, 1, 2, 4}) b->Arg(t);
    if (all > 4) b->Arg(all);
}

void BM_ScanFilterAggregate(benchmark::State& state) {
    // Grouped by a computed key: an aggregation of plain properties right over the filtered scan is
    // answered from property columns without rows and stays off the pipeline.
    run_query(state,
              "MATCH (n:Person) WHERE n.age > 49 AND n.age % 3 = 1 WITH n.age % 10 AS d, n "
              "RETURN d, count(*) AS c, avg(n.age) AS a");
}
BENCHMARK(BM_ScanFilterAggregate)
    ->Apply(thread_counts)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

void BM_FilteredScanRows(benchmark::State& state) {
    // A tenth of the nodes pass; their rows are the result.
    run_query(state, "MATCH (n:Person) WHERE n.age % 10 = 3 AND n.age > 20 RETURN n.age AS a, n");
}
BENCHMARK(BM_FilteredScanRows)->Apply(thread_counts)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_ExpandOneHopFilterCount(benchmark::State& state) {
    run_query(state, "MATCH (n:Person)-[:KNOWS]->(m) WHERE m.age < 10 RETURN count(*) AS c");
}
BENCHMARK(BM_ExpandOneHopFilterCount)
    ->Apply(thread_counts)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

void BM_ExpandTwoHopsCount(benchmark::State& state) {
    run_query(state, "MATCH (a:Start)-->(b)-->(c) RETURN count(*) AS c");
}
BENCHMARK(BM_ExpandTwoHopsCount)
    ->Apply(thread_counts)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

void BM_ExpandTwoHopsCountAllNodes(benchmark::State& state) {
    // About 100M two-hop paths from every node, counted over the rows of the chain; the filter on the far
    // end keeps one in a hundred.
    run_query(state, "MATCH (a)-->(b)-->(c) WHERE c.age = 7 RETURN count(*) AS c", true);
}
BENCHMARK(BM_ExpandTwoHopsCountAllNodes)
    ->Apply(thread_counts)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace
}  // namespace pelmanor

// Tree-walking evaluation over 1M rows: a property predicate on stored nodes and arithmetic expressions.
// The allocation counter proves that scalar results cost no heap allocation per row.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "core/graph/graph.h"
#include "cypher/eval/evaluator.h"
#include "cypher/exec/row.h"
#include "cypher/parser/parser.h"

namespace {

std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

// Counting replacements of the global allocation functions; out of line so no caller sees malloc and
// free paired with new and delete.
[[gnu::noinline]] void* operator new(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace pelmanor;

constexpr std::size_t kRows = 1'000'000;

const Graph& people() {
    static const Graph* graph = [] {
        auto* g = new Graph();
        const char* names[] = {"Alice", "Bob", "Anna", "Carl", "Ada", "Dora", "Abe", "Eve"};
        for (std::size_t i = 0; i < kRows; ++i) {
            PropertyValue::Map props{{"age", PropertyValue(static_cast<std::int64_t>(i % 90))},
                                     {"name", PropertyValue(names[i % 8])}};
            (void)g->create_node(std::vector<std::string>{"Person"}, props);
        }
        return g;
    }();
    return *graph;
}

// Evaluates the expression once per row, the row holding a node reference (n) and an integer (x).
void run(benchmark::State& state, const char* text) {
    const Graph& graph = people();
    Expr expr = *parse_expression(text);
    Frame frame;
    const std::size_t n = frame_add_variable(frame, "n", VarKind::Node);
    const std::size_t x = frame_add_variable(frame, "x", VarKind::Any);
    frame_add_expr_variables(expr, frame);
    Row row = row_acquire(frame.width());
    std::uint64_t kept = 0, allocations = 0;
    for (auto _ : state) {
        const std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < kRows; ++i) {
            row.set(n, Slot::node_ref(i));
            row.set(x, Slot::integer(static_cast<std::int64_t>(i)));
            auto v = eval_expr(expr, row, graph, frame);
            if (!v) state.SkipWithError(v.error().to_string().c_str());
            kept += value_counts_true(*v);
        }
        allocations += g_allocations.load(std::memory_order_relaxed) - before;
    }
    benchmark::DoNotOptimize(kept);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
    state.counters["allocs_per_row"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations() * kRows);
}

void BM_EvalPropertyPredicate(benchmark::State& state) {
    run(state, "n.age > 30 AND n.name STARTS WITH 'A'");
}
BENCHMARK(BM_EvalPropertyPredicate)->Unit(benchmark::kMillisecond);

void BM_EvalPropertyArithmetic(benchmark::State& state) {
    run(state, "(n.age * 3 + 7) % 11 - n.age / 2");
}
BENCHMARK(BM_EvalPropertyArithmetic)->Unit(benchmark::kMillisecond);

void BM_EvalRowArithmetic(benchmark::State& state) {
    run(state, "(x * 3 + 7) % 11 - x / 2 + (x - 1) * 2.5");
}
BENCHMARK(BM_EvalRowArithmetic)->Unit(benchmark::kMillisecond);

}  // namespace

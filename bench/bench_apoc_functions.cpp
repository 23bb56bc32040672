// The plain extended functions called through their entry, call_apoc_function, 1M calls per figure. The
// counter "per_call" is the time of one call and "allocs_per_call" the heap allocations one call makes
// (counted by replacing the global operator new in this program): a name lookup, found or not, makes
// none; a function that answers a new list or map makes the ones its answer needs.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string_view>
#include <vector>

#include "extended/functions/apoc_dispatch.h"
#include "extended/functions/extended_functions.h"

namespace {
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

void* operator new(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace pelmanor;

constexpr std::size_t kCalls = 1'000'000;

void report(benchmark::State& state, std::uint64_t allocations_before) {
    const double calls = static_cast<double>(kCalls) * static_cast<double>(state.iterations());
    state.counters["per_call"] = benchmark::Counter(static_cast<double>(kCalls),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
    state.counters["allocs_per_call"] =
        static_cast<double>(g_allocations.load() - allocations_before) / calls;
}

void calls(benchmark::State& state, std::string_view name, const std::vector<Value>& args) {
    const std::uint64_t before = g_allocations.load();
    for (auto _ : state) {
        for (std::size_t i = 0; i < kCalls; ++i) {
            FunctionOutcome r = call_apoc_function(name, args);
            benchmark::DoNotOptimize(r);
        }
    }
    report(state, before);
}

Value int_list(std::size_t n, std::size_t stride) {
    Value::List l;
    for (std::size_t i = 0; i < n; ++i) l.push_back(Value::integer(static_cast<std::int64_t>((i * stride) % n)));
    return Value::list(std::move(l));
}

Value small_map(std::string_view a, std::string_view b) {
    Value::Map m;
    m.insert(std::string(a), Value::integer(1));
    m.insert(std::string(b), Value::string("text"));
    return Value::map(std::move(m));
}

// Lookup alone: a constant, a name that is not listed, and every listed name in turn.
void BM_DispatchConstant(benchmark::State& state) { calls(state, "apoc.math.maxlong", {}); }
void BM_DispatchUnknownName(benchmark::State& state) { calls(state, "apoc.coll.sumx", {}); }
void BM_DispatchEveryName(benchmark::State& state) {
    // Each listed name with a Null argument: measures the lookup over all lengths; the answers are cheap.
    std::vector<std::string_view> names;
    for (std::size_t i = 0; i < kApocFunctionCount; ++i) names.push_back(apoc_function_name_at(i));
    const std::vector<Value> args{Value()};
    const std::uint64_t before = g_allocations.load();
    std::size_t found = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < kCalls; ++i) found += is_apoc_function_name(names[i % names.size()]);
    }
    benchmark::DoNotOptimize(found);
    report(state, before);
}

void BM_CollSum100(benchmark::State& state) { calls(state, "apoc.coll.sum", {int_list(100, 37)}); }
void BM_CollSort100(benchmark::State& state) { calls(state, "apoc.coll.sort", {int_list(100, 37)}); }
void BM_MapMerge(benchmark::State& state) { calls(state, "apoc.map.merge", {small_map("a", "b"), small_map("b", "c")}); }
void BM_SortedJsonMap(benchmark::State& state) {
    calls(state, "apoc.convert.tosortedjsonmap", {small_map("b", "a")});
}

// Dates, numbers, exact decimals, digests and encodings: the texts are short, as in typical calls.
void BM_DateFormat(benchmark::State& state) {
    calls(state, "apoc.date.format", {Value::integer(1'700'000'000'123), Value::string("ms")});
}
void BM_DateParse(benchmark::State& state) { calls(state, "apoc.date.parse", {Value::string("2024-03-05 10:11:12")}); }
void BM_NumberFormat(benchmark::State& state) {
    calls(state, "apoc.number.format", {Value::floating(1234567.891), Value::string("#,##0.00")});
}
void BM_ExactAdd(benchmark::State& state) {
    calls(state, "apoc.number.exact.add", {Value::string("12345.678"), Value::string("0.0042")});
}
void BM_Md5Short(benchmark::State& state) { calls(state, "apoc.util.md5", {Value::string("hello world")}); }
void BM_Base64Encode(benchmark::State& state) {
    calls(state, "apoc.text.base64encode", {Value::string("hello world")});
}

BENCHMARK(BM_DispatchConstant)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DispatchUnknownName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DispatchEveryName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollSum100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollSort100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapMerge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortedJsonMap)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK(BM_DateFormat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DateParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NumberFormat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExactAdd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md5Short)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64Encode)->Unit(benchmark::kMillisecond);

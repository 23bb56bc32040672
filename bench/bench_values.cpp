// Runtime values: conversion to and from stored property values, the text form, the total order over 1M
// mixed values (sorted with the stable merge sort), and the row pool. Times are per operation (per value,
// per comparison-driven sort element or per row).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "cypher/exec/row.h"
#include "cypher/value/value_order.h"
#include "cypher/value/value_store.h"
#include "cypher/value/value_text.h"

namespace pelmanor {
namespace {

// A mix of the kinds rows usually carry: integers, floats, short strings, booleans, nulls, small lists
// and maps, and dates.
std::vector<Value> mixed_values(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<Value> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto r = rng();
        switch (r % 8) {
            case 0: out.push_back(Value::integer(static_cast<std::int64_t>(r >> 8) - (1LL << 40))); break;
            case 1: out.push_back(Value::floating(static_cast<double>(r >> 11) / 1024.0)); break;
            case 2: out.push_back(Value::string("name-" + std::to_string(r % 100000))); break;
            case 3: out.push_back(Value::boolean((r >> 9) & 1)); break;
            case 4: out.push_back(Value()); break;
            case 5: out.push_back(Value::list({Value::integer(static_cast<std::int64_t>(r % 10)), Value::string("x")})); break;
            case 6: {
                ValueMap m;
                m.insert("k", Value::integer(static_cast<std::int64_t>(r % 100)));
                out.push_back(Value::map(std::move(m)));
                break;
            }
            default:
                out.push_back(Value::date(CypherDate{civil_from_days(static_cast<std::int64_t>(r % 40000)), 0}));
                break;
        }
    }
    return out;
}

std::vector<PropertyValue> stored_values(std::size_t n) {
    std::vector<PropertyValue> out;
    for (const auto& v : mixed_values(n, 3)) {
        if (auto p = property_from_value(v)) out.push_back(std::move(*p));
    }
    return out;
}

void BM_ValueFromProperty(benchmark::State& state) {
    const auto stored = stored_values(100'000);
    for (auto _ : state) {
        for (const auto& p : stored) benchmark::DoNotOptimize(value_from_property(p));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * stored.size()));
}
BENCHMARK(BM_ValueFromProperty)->Unit(benchmark::kMillisecond);

void BM_PropertyFromValue(benchmark::State& state) {
    const auto values = mixed_values(100'000, 4);
    for (auto _ : state) {
        for (const auto& v : values) benchmark::DoNotOptimize(property_from_value(v));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_PropertyFromValue)->Unit(benchmark::kMillisecond);

void BM_DisplayValue(benchmark::State& state) {
    const auto values = mixed_values(100'000, 5);
    std::string out;
    for (auto _ : state) {
        for (const auto& v : values) {
            out.clear();
            display_value(v, out);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_DisplayValue)->Unit(benchmark::kMillisecond);

// One compare_for_order per pair of neighbours, over 1M mixed values.
void BM_CompareForOrder(benchmark::State& state) {
    const auto values = mixed_values(1'000'000, 6);
    for (auto _ : state) {
        int sum = 0;
        for (std::size_t i = 1; i < values.size(); ++i) sum += static_cast<int>(compare_for_order(values[i - 1], values[i]));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (values.size() - 1)));
}
BENCHMARK(BM_CompareForOrder)->Unit(benchmark::kMillisecond);

// The same over 1M integers, the common case of an ORDER BY key.
void BM_CompareForOrderIntegers(benchmark::State& state) {
    std::mt19937_64 rng(8);
    std::vector<Value> values;
    values.reserve(1'000'000);
    for (int i = 0; i < 1'000'000; ++i) values.push_back(Value::integer(static_cast<std::int64_t>(rng() >> 1)));
    for (auto _ : state) {
        int sum = 0;
        for (std::size_t i = 1; i < values.size(); ++i) sum += static_cast<int>(compare_for_order(values[i - 1], values[i]));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (values.size() - 1)));
}
BENCHMARK(BM_CompareForOrderIntegers)->Unit(benchmark::kMillisecond);

// Sorting 1M mixed values by positions, as the row sort does; items are the values sorted.
void BM_SortMixedValues(benchmark::State& state) {
    const auto values = mixed_values(1'000'000, 7);
    for (auto _ : state) {
        std::vector<std::uint32_t> order(values.size());
        for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        stable_merge_sort(order, [&](std::uint32_t a, std::uint32_t b) {
            return compare_for_order(values[a], values[b]) == Ordering::Less;
        });
        benchmark::DoNotOptimize(order.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_SortMixedValues)->Unit(benchmark::kMillisecond);

void BM_RowAcquireRelease(benchmark::State& state) {
    const auto width = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        Row r = row_acquire(width);
        r.set(0, Slot::integer(1));
        benchmark::DoNotOptimize(r.cells().data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RowAcquireRelease)->Arg(4)->Arg(16);

// Moving scalar values into cells and back out of them.
void BM_ScalarCellRoundTrip(benchmark::State& state) {
    std::int64_t i = 0;
    for (auto _ : state) {
        Slot s = value_to_slot(Value::integer(++i));
        benchmark::DoNotOptimize(slot_to_value(s));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScalarCellRoundTrip);

}  // namespace
}  // namespace pelmanor

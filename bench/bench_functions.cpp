// Built-in string and vector functions, 1M calls each, called through the library's entry. The
// counter "per_call" is the time of one call.

#include <benchmark/benchmark.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "cypher/functions/builtin_dispatch.h"

namespace {

using namespace pelmanor;

constexpr std::size_t kInputs = 1'000'000;

// Mixed texts of 8 to 40 characters, some of them beyond ASCII.
const std::vector<Value>& texts() {
    static const std::vector<Value> all = [] {
        std::mt19937_64 rng(7);
        const char* pieces[] = {"Alpha", "beta", ",", "GAMMA", " ", "straße", "Ωmega", "x", ",", "déjà"};
        std::vector<Value> out;
        out.reserve(kInputs);
        for (std::size_t i = 0; i < kInputs; ++i) {
            std::string s;
            while (s.size() < 8 + rng() % 32) s += pieces[rng() % std::size(pieces)];
            out.push_back(Value::string(std::move(s)));
        }
        return out;
    }();
    return all;
}

// Pairs of 128-dimensional vectors. A million distinct pairs as runtime values would take about 10 GB, so
// the calls cycle through a pool of pairs.
constexpr std::size_t kVectorPairs = 4096;

std::vector<std::array<Value, 2>> random_vector_pairs() {
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> d(-1, 1);
    std::vector<std::array<Value, 2>> out(kVectorPairs);
    for (auto& pair : out) {
        for (Value& side : pair) {
            Value::List v;
            v.reserve(128);
            for (int k = 0; k < 128; ++k) v.push_back(Value::floating(d(rng)));
            side = Value::list(std::move(v));
        }
    }
    return out;
}

void per_call(benchmark::State& state) {
    state.counters["per_call"] = benchmark::Counter(static_cast<double>(kInputs),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

// Calls the function once per text, with the extra arguments after it.
void over_texts(benchmark::State& state, std::string_view name, std::vector<Value> extra) {
    const auto& all = texts();
    std::vector<Value> args(1 + extra.size());
    for (std::size_t i = 0; i < extra.size(); ++i) args[i + 1] = extra[i];
    for (auto _ : state) {
        for (const Value& t : all) {
            args[0] = t;
            auto r = call_builtin_function(name, args);
            benchmark::DoNotOptimize(r);
        }
    }
    per_call(state);
}

void BM_ToLower(benchmark::State& state) { over_texts(state, "tolower", {}); }
void BM_Substring(benchmark::State& state) { over_texts(state, "substring", {Value::integer(2), Value::integer(5)}); }
void BM_Split(benchmark::State& state) { over_texts(state, "split", {Value::string(",")}); }
void BM_Replace(benchmark::State& state) {
    over_texts(state, "replace", {Value::string("a"), Value::string("AA")});
}

void BM_CosineSimilarity(benchmark::State& state) {
    static const std::vector<std::array<Value, 2>> pairs = random_vector_pairs();
    for (auto _ : state) {
        for (std::size_t i = 0; i < kInputs; ++i) {
            auto r = call_builtin_function("vector.similarity.cosine", pairs[i % kVectorPairs]);
            benchmark::DoNotOptimize(r);
        }
    }
    per_call(state);
}

}  // namespace

BENCHMARK(BM_ToLower)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Substring)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Split)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Replace)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CosineSimilarity)->Unit(benchmark::kMillisecond)->Iterations(2);

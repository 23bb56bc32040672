// Vector index figures on 100,000 random 128-dimensional vectors: insertion time per index kind, search
// throughput at k = 10 with the recall@10 against brute force (counter "recall"), the brute-force scan it
// is measured against, and the distance kernels in both forms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "core/graph/vector/hnsw.h"
#include "core/graph/vector/vector_kernels.h"

namespace pelmanor {
namespace {

// Measures building and searching an HNSW graph and compares its answers with an exact scan of the
// same vectors. The vectors lie in flat float arrays made once from fixed seeds, and a vector's
// row number is the id by which graph hits and exact hits are matched. The search benchmark
// fetches its cached graph and exact answers before the timed loop, so their cost stays out of its
// rate. Benchmark arguments named kind index kKinds.
constexpr std::size_t kVectors = 100'000;
constexpr std::size_t kDim = 128;
constexpr std::size_t kQueries = 200;
constexpr std::size_t kK = 10;

std::vector<float> random_data(std::uint64_t seed, std::size_t count) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<float> normal;
    std::vector<float> out(count * kDim);
    for (float& x : out) x = normal(rng);
    return out;
}

const std::vector<float>& data() {
    static const std::vector<float> d = random_data(1, kVectors);
    return d;
}

const std::vector<float>& queries() {
    static const std::vector<float> q = random_data(2, kQueries);
    return q;
}

std::span<const float> row(const std::vector<float>& flat, std::size_t i) {
    return {flat.data() + i * kDim, kDim};
}

struct Kind {
    VectorSimilarity similarity;
    bool quantize;
};

const Kind kKinds[] = {{kVectorCosine, true}, {kVectorCosine, false}, {kVectorEuclidean, false}};

std::unique_ptr<HnswGraph> build(const Kind& kind) {
    VectorIndexParams p;
    p.quantization = kind.quantize;
    auto g = std::make_unique<HnswGraph>(kDim, kind.similarity, p);
    // insert is given no id, and the recall later compares the hits with row numbers, so the rows
    // have to go in by ascending i.
    for (std::size_t i = 0; i < kVectors; ++i) g->insert(row(data(), i));
    return g;
}

// Built once per kind and kept for the search benchmarks.
HnswGraph& built(int kind) {
    static std::map<int, std::unique_ptr<HnswGraph>> graphs;
    auto& g = graphs[kind];
    // A new map entry holds a null pointer, which marks a kind not built yet. There is no lock, so
    // callers must stay on one thread.
    if (!g) g = build(kKinds[kind]);
    return *g;
}

// Smaller is nearer in both forms. The Euclidean form leaves out the square root, which does not
// change the order; the cosine form gives 0 for the same direction, 1 for right angles and 2 for
// opposite ones, and needs vectors of non-zero length.
float brute_distance(VectorSimilarity sim, std::span<const float> a, std::span<const float> b) {
    if (sim == kVectorEuclidean) return squared_l2_f32(a.data(), b.data(), kDim);
    const float dot = dot_f32(a.data(), b.data(), kDim);
    const float na = dot_f32(a.data(), a.data(), kDim), nb = dot_f32(b.data(), b.data(), kDim);
    return 1.0f - dot / std::sqrt(na * nb);
}

std::vector<std::uint32_t> brute_force(VectorSimilarity sim, std::span<const float> q) {
    std::vector<std::pair<float, std::uint32_t>> all(kVectors);
    for (std::uint32_t i = 0; i < kVectors; ++i) all[i] = {brute_distance(sim, q, row(data(), i)), i};
    // Pairs compare by distance first and row number second, so ties resolve the same way each
    // time; just the first kK places are sorted.
    std::partial_sort(all.begin(), all.begin() + kK, all.end());
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < kK; ++i) out.push_back(all[i].second);
    return out;
}

const std::vector<std::vector<std::uint32_t>>& truth(VectorSimilarity sim) {
    static std::map<int, std::vector<std::vector<std::uint32_t>>> cache;
    // Keyed by similarity, so the two cosine kinds share one set of answers.
    auto& t = cache[sim];
    if (t.empty()) {
        for (std::size_t i = 0; i < kQueries; ++i) t.push_back(brute_force(sim, row(queries(), i)));
    }
    return t;
}

void BM_VectorInsert100k(benchmark::State& state) {
    const Kind kind = kKinds[state.range(0)];
    (void)data();
    for (auto _ : state) {
        // The graph is freed at the end of the loop body, so its teardown is timed with the
        // inserts.
        auto g = build(kind);
        benchmark::DoNotOptimize(g->entry_point());
        state.counters["MiB"] = static_cast<double>(g->memory_bytes()) / (1 << 20);
    }
    state.counters["inserts/s"] =
        benchmark::Counter(static_cast<double>(kVectors * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VectorInsert100k)->ArgName("kind")->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kSecond);

void BM_VectorSearchK10(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const HnswGraph& g = built(kind);
    // The exact answers use the float vectors, so for the quantized kind the recall also shows
    // what quantization costs.
    const auto& expected = truth(kKinds[kind].similarity);
    double found = 0, asked = 0;
    std::size_t q = 0;
    for (auto _ : state) {
        const auto hits = g.search(row(queries(), q), kK, g.params().ef_search());
        const std::set<std::uint32_t> want(expected[q].begin(), expected[q].end());
        for (const auto& [d, e] : hits) found += want.count(e);
        // Counts kK even if fewer hits come back, so a missing hit lowers the recall: 8 right ones
        // of 10 give 0.8.
        asked += kK;
        q = (q + 1) % kQueries;
    }
    state.counters["queries/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
    state.counters["recall"] = found / asked;
}
BENCHMARK(BM_VectorSearchK10)->ArgName("kind")->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_BruteForceK10(benchmark::State& state) {
    const VectorSimilarity sim = kKinds[state.range(0)].similarity;
    std::size_t q = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(brute_force(sim, row(queries(), q)));
        q = (q + 1) % kQueries;
    }
    state.counters["queries/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
}
// The step of 2 skips kind 1, whose scan would equal that of kind 0.
BENCHMARK(BM_BruteForceK10)->ArgName("kind")->DenseRange(0, 2, 2)->Unit(benchmark::kMillisecond);

// The float and code kernels on their own, both forms.
void BM_Kernel(benchmark::State& state) {
    const auto set = static_cast<VectorKernelSet>(state.range(0));
    const bool codes = state.range(1) != 0;
    const auto& d = data();
    std::vector<std::int8_t> ca(kDim, 3), cb(kDim, -5);
    std::size_t i = 0;
    for (auto _ : state) {
        if (codes) {
            benchmark::DoNotOptimize(dot_i8(set, ca.data(), cb.data(), kDim));
        } else {
            benchmark::DoNotOptimize(dot_f32(set, d.data() + i * kDim, d.data() + (i + 1) * kDim, kDim));
        }
        // i stays below 1000, so row i + 1 is at most 1000 and the float kernel cycles over about
        // half a megabyte.
        i = (i + 1) % 1000;
    }
}
BENCHMARK(BM_Kernel)->ArgNames({"set", "codes"})->ArgsProduct({{1, 2}, {0, 1}});

}  // namespace
}  // namespace pelmanor

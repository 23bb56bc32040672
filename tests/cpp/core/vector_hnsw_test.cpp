// The proximity graph of the vector index on its own: level draw, quantization, kernels, linking, deleted
// entries and recall against brute force on random data.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <cmath>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include "core/graph/vector/hnsw.h"
#include "core/graph/vector/vector_kernels.h"

namespace pelmanor {
namespace {

std::vector<float> random_vector(std::mt19937_64& rng, std::size_t dim) {
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> v(dim);
    for (float& x : v) x = normal(rng);
    return v;
}

std::vector<std::vector<float>> random_vectors(std::uint64_t seed, std::size_t count, std::size_t dim) {
    std::mt19937_64 rng(seed);
    std::vector<std::vector<float>> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) out.push_back(random_vector(rng, dim));
    return out;
}

double exact_distance(VectorSimilarity sim, const std::vector<float>& a, const std::vector<float>& b) {
    double dot = 0, na = 0, nb = 0, sq = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += double{a[i]} * b[i];
        na += double{a[i]} * a[i];
        nb += double{b[i]} * b[i];
        sq += (double{a[i]} - b[i]) * (double{a[i]} - b[i]);
    }
    if (sim == kVectorEuclidean) return std::sqrt(sq);
    return na * nb == 0 ? 1.0 : 1.0 - dot / std::sqrt(na * nb);
}

// The k live entries nearest the query by brute force.
std::vector<std::uint32_t> brute_force(VectorSimilarity sim, const std::vector<std::vector<float>>& data,
                                       const std::vector<bool>& live, const std::vector<float>& query,
                                       std::size_t k) {
    std::vector<std::pair<double, std::uint32_t>> all;
    for (std::uint32_t e = 0; e < data.size(); ++e) {
        if (live[e]) all.emplace_back(exact_distance(sim, query, data[e]), e);
    }
    std::partial_sort(all.begin(), all.begin() + std::min(k, all.size()), all.end());
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < std::min(k, all.size()); ++i) out.push_back(all[i].second);
    return out;
}

// Mean recall@k of the graph's searches over the queries.
double recall_at(const HnswGraph& g, const std::vector<std::vector<float>>& data, const std::vector<bool>& live,
                 const std::vector<std::vector<float>>& queries, std::size_t k, std::uint64_t ef = 0) {
    if (ef == 0) ef = g.params().ef_search();
    double found = 0, wanted = 0;
    for (const auto& q : queries) {
        const auto truth = brute_force(g.similarity(), data, live, q, k);
        const std::set<std::uint32_t> truth_set(truth.begin(), truth.end());
        for (const auto& [d, e] : g.search(q, k, ef)) {
            EXPECT_TRUE(live[e]) << "a deleted entry was answered";
            found += truth_set.count(e);
        }
        wanted += static_cast<double>(truth.size());
    }
    return found / wanted;
}

TEST(VectorHnsw, LevelSequenceOfTheDefaultSeed) {
    HnswGraph g(2, kVectorCosine, VectorIndexParams{});
    std::vector<int> levels;
    for (int i = 0; i < 12; ++i) levels.push_back(g.draw_level());
    EXPECT_EQ(levels, (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0}));

    // The same draws happen during insertion whatever the vectors: the eleventh entry is the first of a
    // strictly higher level than the first, so it takes over as entry point; the first keeps it till then.
    HnswGraph h(2, kVectorCosine, VectorIndexParams{});
    std::mt19937_64 rng(5);
    for (std::uint32_t i = 0; i < 12; ++i) {
        EXPECT_EQ(h.insert(random_vector(rng, 2)), i);
        EXPECT_EQ(h.level(i), levels[i]);
        EXPECT_EQ(*h.entry_point(), i < 10 ? 0u : 10u);
    }
    EXPECT_EQ(h.layer_count(), 3u);
    // m = 1 still draws with ln 2 and caps lists at 2 on layer 0 and 1 above.
    VectorIndexParams one;
    one.p[0] = 1;
    HnswGraph tiny(2, kVectorEuclidean, one);
    for (int i = 0; i < 40; ++i) tiny.insert(random_vector(rng, 2));
    for (std::uint32_t e = 0; e < tiny.size(); ++e) {
        EXPECT_LE(tiny.neighbours(0, e).size(), 2u);
        for (std::size_t l = 1; l <= tiny.level(e); ++l) EXPECT_LE(tiny.neighbours(l, e).size(), 1u);
    }
}

TEST(VectorHnsw, QuantizationCodes) {
    const QuantizedVector q = quantize_vector(std::vector<float>{3, 4});
    EXPECT_EQ(q.codes, (std::vector<std::int8_t>{76, 102}));
    EXPECT_FLOAT_EQ(q.code_norm, static_cast<float>(std::sqrt(76.0 * 76 + 102 * 102)));

    struct Case {
        std::vector<float> in;
        std::vector<std::int8_t> codes;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Case> cases = {
        {{0, 0, 0}, {0, 0, 0}},        // zero vector: factor 0
        {{1, 0, 0}, {127, 0, 0}},      // unit axis
        {{-2, 0}, {-127, 0}},          // never -128
        {{inf, 1}, {0, 0}},            // infinite component: factor 0, inf * 0 is not a number
        {{nan, 1}, {0, 0}},            // not a number everywhere
        {{1, 1}, {90, 90}},            // 0.7071 * 127 = 89.8
    };
    for (const Case& c : cases) EXPECT_EQ(quantize_vector(c.in).codes, c.codes);
}

TEST(VectorHnsw, KernelFormsAgree) {
    if (!vector_kernels_avx2_available()) GTEST_SKIP() << "no AVX2/FMA on this processor";
    std::mt19937_64 rng(11);
    for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 33u, 128u, 1000u, 70000u}) {
        SCOPED_TRACE(n);
        const auto a = random_vector(rng, n);
        const auto b = random_vector(rng, n);
        double dot = 0, sq = 0, magnitude = 0;
        for (std::size_t i = 0; i < n; ++i) {
            dot += double{a[i]} * b[i];
            magnitude += std::abs(double{a[i]} * b[i]);
            sq += (double{a[i]} - b[i]) * (double{a[i]} - b[i]);
        }
        // Float sums in different orders: a relative bound on the summed magnitudes.
        for (VectorKernelSet set : {VectorKernelSet::Portable, VectorKernelSet::Avx2}) {
            EXPECT_NEAR(dot_f32(set, a.data(), b.data(), n), dot, 1e-4 * magnitude + 1e-6);
            EXPECT_NEAR(squared_l2_f32(set, a.data(), b.data(), n), sq, 1e-4 * sq + 1e-6);
        }
        EXPECT_NEAR(dot_f32(VectorKernelSet::Portable, a.data(), b.data(), n),
                    dot_f32(VectorKernelSet::Avx2, a.data(), b.data(), n), 1e-4 * magnitude + 1e-6);
        // Codes at the extremes exercise the 32-bit lanes; the integer forms agree exactly.
        std::vector<std::int8_t> ca(n), cb(n);
        std::int64_t exact = 0;
        for (std::size_t i = 0; i < n; ++i) {
            ca[i] = static_cast<std::int8_t>(i % 3 == 0 ? 127 : static_cast<int>(rng() % 255) - 127);
            cb[i] = static_cast<std::int8_t>(i % 3 == 0 ? 127 : static_cast<int>(rng() % 255) - 127);
            exact += std::int64_t{ca[i]} * cb[i];
        }
        EXPECT_EQ(dot_i8(VectorKernelSet::Portable, ca.data(), cb.data(), n), exact);
        EXPECT_EQ(dot_i8(VectorKernelSet::Avx2, ca.data(), cb.data(), n), exact);

        // One against several gives, in each form, the bits of the one-pair kernel; the odd count leaves a
        // remainder after the groups of four.
        std::vector<std::vector<float>> others;
        for (int j = 0; j < 7; ++j) others.push_back(random_vector(rng, n));
        std::vector<const float*> rows;
        for (const auto& o : others) rows.push_back(o.data());
        std::vector<const std::int8_t*> code_rows(7, cb.data());
        for (VectorKernelSet set : {VectorKernelSet::Portable, VectorKernelSet::Avx2}) {
            const VectorKernelTable& t = vector_kernel_table(set);
            float dots[7], squares[7];
            std::int64_t code_dots[7];
            t.dot_many(a.data(), rows.data(), rows.size(), n, dots);
            t.squared_l2_many(a.data(), rows.data(), rows.size(), n, squares);
            t.dot_i8_many(ca.data(), code_rows.data(), code_rows.size(), n, code_dots);
            for (std::size_t j = 0; j < rows.size(); ++j) {
                EXPECT_EQ(std::bit_cast<std::uint32_t>(dots[j]),
                          std::bit_cast<std::uint32_t>(dot_f32(set, a.data(), rows[j], n)));
                EXPECT_EQ(std::bit_cast<std::uint32_t>(squares[j]),
                          std::bit_cast<std::uint32_t>(squared_l2_f32(set, a.data(), rows[j], n)));
                // The graph uses one distance for both directions of a pair.
                EXPECT_EQ(std::bit_cast<std::uint32_t>(squares[j]),
                          std::bit_cast<std::uint32_t>(squared_l2_f32(set, rows[j], a.data(), n)));
                EXPECT_EQ(std::bit_cast<std::uint32_t>(dots[j]),
                          std::bit_cast<std::uint32_t>(dot_f32(set, rows[j], a.data(), n)));
                EXPECT_EQ(code_dots[j], exact);
            }
        }
    }
    EXPECT_EQ(active_vector_kernels(), VectorKernelSet::Avx2);
}

TEST(VectorHnsw, FirstEntriesLinkBothWays) {
    HnswGraph g(3, kVectorEuclidean, VectorIndexParams{});
    EXPECT_FALSE(g.entry_point());
    EXPECT_EQ(g.insert(std::vector<float>{1, 0, 0}), 0u);
    EXPECT_EQ(g.entry_point(), 0u);
    for (std::size_t l = 0; l < g.layer_count(); ++l) EXPECT_TRUE(g.neighbours(l, 0).empty());
    EXPECT_EQ(g.insert(std::vector<float>{0, 1, 0}), 1u);
    EXPECT_EQ(std::vector<std::uint32_t>(g.neighbours(0, 0).begin(), g.neighbours(0, 0).end()),
              std::vector<std::uint32_t>{1});
    EXPECT_EQ(std::vector<std::uint32_t>(g.neighbours(0, 1).begin(), g.neighbours(0, 1).end()),
              std::vector<std::uint32_t>{0});
    // Only the cosine and quantized graphs keep norms.
    EXPECT_EQ(g.norm(0), 0.0f);
    EXPECT_FALSE(HnswGraph(3, kVectorEuclidean, VectorIndexParams{}).quantized());
    EXPECT_TRUE(HnswGraph(3, kVectorCosine, VectorIndexParams{}).quantized());
}

TEST(VectorHnsw, ZeroVectorsSitAtCosineDistanceOne) {
    for (bool quantize : {false, true}) {
        VectorIndexParams p;
        p.quantization = quantize;
        HnswGraph g(2, kVectorCosine, p);
        g.insert(std::vector<float>{0, 0});
        g.insert(std::vector<float>{1, 1});
        EXPECT_EQ(g.distance_between(0, 1), 1.0f);
        const PreparedQuery q = g.prepare_query(std::vector<float>{3, -1});
        EXPECT_EQ(g.distance_to_query(q, 0), 1.0f);
        const auto hits = g.search(std::vector<float>{0, 0}, 5, 10);
        ASSERT_EQ(hits.size(), 2u);
        for (const auto& [d, e] : hits) EXPECT_EQ(d, 1.0f);
    }
}

TEST(VectorHnsw, SelectionPrefersDiverseNeighbours) {
    // Owner at the origin; b lies behind a (closer to a than to the owner), c off to the side.
    HnswGraph g(2, kVectorEuclidean, VectorIndexParams{});
    for (auto v : {std::vector<float>{0, 0}, {1, 0}, {2, 0}, {0, 2.5f}}) g.insert(v);
    const std::vector<ScoredEntry> cands = {{0.0f, 0}, {1.0f, 1}, {2.0f, 2}, {2.5f, 3}};
    EXPECT_EQ(g.select_neighbours(0, cands, 2), (std::vector<std::uint32_t>{1, 3}));
    // The second pass fills the budget with the rejected ones in order.
    EXPECT_EQ(g.select_neighbours(0, cands, 3), (std::vector<std::uint32_t>{1, 3, 2}));
    g.mark_deleted(1);
    EXPECT_EQ(g.select_neighbours(0, cands, 3), (std::vector<std::uint32_t>{2, 3}));
}

struct RecallCase {
    const char* name;
    VectorSimilarity similarity;
    bool quantize;
};

class VectorHnswRecall : public ::testing::TestWithParam<RecallCase> {};

// Vectors around 100 centres, as embeddings tend to lie.
std::vector<std::vector<float>> clustered_vectors(std::uint64_t seed, std::size_t count, std::size_t dim) {
    std::mt19937_64 rng(seed);
    const auto centres = random_vectors(77, 100, dim);  // the same centres for data and queries
    std::normal_distribution<float> normal(0.0f, 0.3f);
    std::vector<std::vector<float>> out;
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<float> v = centres[rng() % centres.size()];
        for (float& x : v) x += normal(rng);
        out.push_back(std::move(v));
    }
    return out;
}

// Ten thousand random 128-dimensional vectors at the default parameters; recall@10 of 100 queries.
// Isotropic Gaussian vectors are the hardest case for a proximity graph (every direction is as likely,
// neighbourhoods barely differ in distance): there the default beam of 100 reaches about 0.82 (cosine) to
// 0.92 (euclidean), as does the plain rendering below on the same data, and the recall must climb towards
// 1 as the beam widens. Clustered vectors reach 0.95 at the defaults.
TEST_P(VectorHnswRecall, MatchesBruteForce) {
    const RecallCase c = GetParam();
    VectorIndexParams p;
    p.quantization = c.quantize;
    const auto queries = random_vectors(2, 100, 128);
    {
        HnswGraph g(128, c.similarity, p);
        EXPECT_EQ(g.quantized(), c.quantize && c.similarity == kVectorCosine);
        const auto data = random_vectors(1, 10000, 128);
        for (const auto& v : data) g.insert(v);
        const std::vector<bool> live(data.size(), true);
        const double at_default = recall_at(g, data, live, queries, 10);
        const double at_200 = recall_at(g, data, live, queries, 10, 200);
        const double at_400 = recall_at(g, data, live, queries, 10, 400);
        std::printf("[ %s isotropic recall@10: ef 100 %.3f, ef 200 %.3f, ef 400 %.3f ]\n", c.name, at_default,
                    at_200, at_400);
        EXPECT_GE(at_default, 0.8);
        EXPECT_GE(at_200, 0.93);
        EXPECT_GE(at_400, 0.98);
    }
    HnswGraph g(128, c.similarity, p);
    const auto data = clustered_vectors(3, 10000, 128);
    for (const auto& v : data) g.insert(v);
    const std::vector<bool> live(data.size(), true);
    const double clustered = recall_at(g, data, live, clustered_vectors(4, 100, 128), 10);
    std::printf("[ %s clustered recall@10: ef 100 %.3f ]\n", c.name, clustered);
    EXPECT_GE(clustered, 0.95);
}

// A plain, slow rendering of the same construction and search (double distances, ordered sets as
// frontiers, the same level sequence), used to tell a fault in the graph from the limits of the method:
// on the same data both must reach about the same recall.
class PlainHnsw {
  public:
    PlainHnsw(VectorSimilarity sim, const VectorIndexParams& p) : sim_(sim), p_(p), levels_(1, sim, p) {}

    void insert(const std::vector<float>& v) {
        const auto q = static_cast<std::uint32_t>(data_.size());
        data_.push_back(v);
        const int level = levels_.draw_level();
        if (static_cast<int>(lists_.size()) <= level) lists_.resize(level + 1);
        for (auto& layer : lists_) layer.resize(q + 1);
        if (entry_ < 0) {
            entry_ = static_cast<int>(q);
            top_ = level;
            return;
        }
        std::uint32_t c = static_cast<std::uint32_t>(entry_);
        for (int l = top_; l > level; --l) c = walk(v, c, 1, l).begin()->second;
        for (int l = std::min(level, top_); l >= 0; --l) {
            const auto w = walk(v, c, p_.ef_construction(), l);
            c = w.begin()->second;
            const std::size_t budget = l == 0 ? 2 * p_.m() : p_.m();
            lists_[l][q] = select({w.begin(), w.end()}, budget);
            for (std::uint32_t n : lists_[l][q]) {
                auto& list = lists_[l][n];
                list.push_back(q);
                if (list.size() <= budget) continue;
                std::vector<std::pair<double, std::uint32_t>> pairs;
                for (std::uint32_t x : list) pairs.emplace_back(dist(data_[n], data_[x]), x);
                std::stable_sort(pairs.begin(), pairs.end(),
                                 [](const auto& a, const auto& b) { return a.first < b.first; });
                list = select(pairs, budget);
            }
        }
        if (level > top_) {
            top_ = level;
            entry_ = static_cast<int>(q);
        }
    }

    std::vector<std::uint32_t> search(const std::vector<float>& query, std::size_t k, std::size_t ef) const {
        std::uint32_t c = static_cast<std::uint32_t>(entry_);
        for (int l = top_; l > 0; --l) c = walk(query, c, 1, l).begin()->second;
        std::vector<std::uint32_t> out;
        for (const auto& [d, e] : walk(query, c, std::max(ef, k), 0)) {
            if (out.size() == k) break;
            out.push_back(e);
        }
        return out;
    }

  private:
    double dist(const std::vector<float>& a, const std::vector<float>& b) const {
        return exact_distance(sim_, a, b);
    }

    std::set<std::pair<double, std::uint32_t>> walk(const std::vector<float>& q, std::uint32_t start,
                                                    std::size_t ef, int layer) const {
        std::set<std::uint32_t> seen{start};
        std::set<std::pair<double, std::uint32_t>> frontier{{dist(q, data_[start]), start}};
        std::set<std::pair<double, std::uint32_t>> best = frontier;
        while (!frontier.empty()) {
            const auto [dc, c] = *frontier.begin();
            frontier.erase(frontier.begin());
            if (best.size() >= ef && dc > best.rbegin()->first) break;
            for (std::uint32_t n : lists_[layer][c]) {
                if (!seen.insert(n).second) continue;
                const double d = dist(q, data_[n]);
                if (best.size() < ef || d < best.rbegin()->first) {
                    frontier.emplace(d, n);
                    best.emplace(d, n);
                    if (best.size() > ef) best.erase(std::prev(best.end()));
                }
            }
        }
        return best;
    }

    std::vector<std::uint32_t> select(const std::vector<std::pair<double, std::uint32_t>>& cands,
                                      std::size_t budget) const {
        std::vector<std::uint32_t> kept, skipped;
        for (const auto& [d, c] : cands) {
            if (kept.size() == budget) break;
            bool diverse = true;
            for (std::uint32_t r : kept) diverse = diverse && dist(data_[c], data_[r]) >= d;
            (diverse ? kept : skipped).push_back(c);
        }
        for (std::size_t i = 0; i < skipped.size() && kept.size() < budget; ++i) kept.push_back(skipped[i]);
        return kept;
    }

    VectorSimilarity sim_;
    VectorIndexParams p_;
    HnswGraph levels_;  // only draws the level sequence
    std::vector<std::vector<float>> data_;
    std::vector<std::vector<std::vector<std::uint32_t>>> lists_;
    int entry_ = -1;
    int top_ = 0;
};

// Small budgets keep the recall well below 1, where a fault in linking, pruning or the beam shows as a gap
// between the graph and the plain rendering.
TEST_P(VectorHnswRecall, AgreesWithAPlainRendering) {
    const RecallCase c = GetParam();
    VectorIndexParams p;
    p.p[0] = 8;   // m
    p.p[1] = 40;  // ef_construction
    p.p[2] = 20;  // ef_search
    p.quantization = c.quantize;
    const auto data = random_vectors(5, 3000, 32);
    const auto queries = random_vectors(6, 200, 32);
    HnswGraph g(32, c.similarity, p);
    PlainHnsw plain(c.similarity, p);
    for (const auto& v : data) {
        g.insert(v);
        plain.insert(v);
    }
    const std::vector<bool> live(data.size(), true);
    double found = 0;
    for (const auto& q : queries) {
        const auto truth = brute_force(c.similarity, data, live, q, 10);
        const std::set<std::uint32_t> truth_set(truth.begin(), truth.end());
        for (std::uint32_t e : plain.search(q, 10, p.ef_search())) found += truth_set.count(e);
    }
    const double plain_recall = found / (10.0 * queries.size());
    const double graph_recall = recall_at(g, data, live, queries, 10);
    std::printf("[ %s recall@10 at m 8, ef 20: graph %.3f, plain rendering %.3f ]\n", c.name, graph_recall,
                plain_recall);
    EXPECT_LT(plain_recall, 0.97);  // the case must leave room for a gap to show
    EXPECT_GE(graph_recall, plain_recall - (c.quantize ? 0.05 : 0.02));
}

// Layer-0 pruning through the memo (pairwise refusals kept per list, flat rows) must give exactly the
// lists that weighing every pair again gives, deleted entries and an NaN component included.
TEST_P(VectorHnswRecall, PruningMemoBuildsTheSameGraph) {
    const RecallCase c = GetParam();
    for (const std::uint64_t m : {4u, 16u}) {
        SCOPED_TRACE(m);
        VectorIndexParams p;
        p.p[0] = m;
        p.p[1] = 30;
        p.quantization = c.quantize;
        auto data = random_vectors(21, 2500, 24);
        data[700][3] = std::nanf("");
        std::unique_ptr<HnswGraph> graphs[2];
        for (int memo = 0; memo < 2; ++memo) {
            hnsw_use_pruning_memo(memo == 1);
            graphs[memo] = std::make_unique<HnswGraph>(24, c.similarity, p);
            for (std::size_t i = 0; i < data.size(); ++i) {
                graphs[memo]->insert(data[i]);
                if (i % 7 == 3) graphs[memo]->mark_deleted(static_cast<std::uint32_t>(i - 2));
            }
        }
        hnsw_use_pruning_memo(true);
        const HnswGraph& plain = *graphs[0];
        const HnswGraph& memo = *graphs[1];
        ASSERT_EQ(plain.layer_count(), memo.layer_count());
        EXPECT_EQ(plain.entry_point(), memo.entry_point());
        for (std::size_t l = 0; l < plain.layer_count(); ++l) {
            for (std::uint32_t e = 0; e < plain.size(); ++e) {
                const auto a = plain.neighbours(l, e);
                const auto b = memo.neighbours(l, e);
                ASSERT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end())) << "layer " << l << " entry " << e;
            }
        }
        for (const auto& q : random_vectors(22, 20, 24)) EXPECT_EQ(plain.search(q, 10, 50), memo.search(q, 10, 50));
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, VectorHnswRecall,
                         ::testing::Values(RecallCase{"cosine_quantized", kVectorCosine, true},
                                           RecallCase{"cosine", kVectorCosine, false},
                                           RecallCase{"euclidean", kVectorEuclidean, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VectorHnsw, DeletedEntriesAreWalkedButNeverAnswered) {
    const auto data = random_vectors(3, 3000, 32);
    HnswGraph g(32, kVectorCosine, VectorIndexParams{});
    for (const auto& v : data) g.insert(v);
    std::vector<bool> live(data.size(), true);
    // The entry point goes first, then every third entry.
    const std::uint32_t first_entry = *g.entry_point();
    g.mark_deleted(first_entry);
    live[first_entry] = false;
    ASSERT_TRUE(g.entry_point());
    EXPECT_FALSE(g.is_deleted(*g.entry_point()));
    for (std::uint32_t e = 0; e < data.size(); e += 3) {
        g.mark_deleted(e);
        live[e] = false;
    }
    EXPECT_FALSE(g.is_deleted(*g.entry_point()));
    const auto queries = random_vectors(4, 50, 32);
    EXPECT_GE(recall_at(g, data, live, queries, 10), 0.9);
    // A deleted vector queried exactly is not found; its live neighbours are.
    const auto hits = g.search(data[0], 5, 50);
    ASSERT_EQ(hits.size(), 5u);
    for (const auto& [d, e] : hits) EXPECT_NE(e, 0u);

    // Entries inserted after the entry point was deleted are linked and found.
    const auto more = random_vectors(5, 200, 32);
    std::vector<std::vector<float>> all = data;
    for (const auto& v : more) {
        const std::uint32_t e = g.insert(v);
        all.push_back(v);
        live.push_back(true);
        EXPECT_FALSE(g.neighbours(0, e).empty());
    }
    EXPECT_GE(recall_at(g, all, live, more, 1), 0.95);  // each new vector finds itself
}

TEST(VectorHnsw, EveryEntryDeletedLeavesNoEntryPoint) {
    HnswGraph g(2, kVectorEuclidean, VectorIndexParams{});
    g.insert(std::vector<float>{1, 2});
    g.insert(std::vector<float>{3, 4});
    g.mark_deleted(0);
    g.mark_deleted(1);
    EXPECT_FALSE(g.entry_point());
    EXPECT_TRUE(g.search(std::vector<float>{1, 2}, 3, 10).empty());
    // A later insertion starts afresh as the entry point.
    const std::uint32_t e = g.insert(std::vector<float>{5, 6});
    EXPECT_EQ(g.entry_point(), e);
    const auto hits = g.search(std::vector<float>{1, 2}, 3, 10);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].second, e);
}

TEST(VectorHnsw, SearchGuards) {
    HnswGraph g(3, kVectorEuclidean, VectorIndexParams{});
    EXPECT_TRUE(g.search(std::vector<float>{1, 2, 3}, 5, 10).empty());  // empty graph
    g.insert(std::vector<float>{1, 2, 3});
    EXPECT_TRUE(g.search(std::vector<float>{1, 2, 3}, 0, 10).empty());
    EXPECT_TRUE(g.search(std::vector<float>{1, 2}, 5, 10).empty());
    EXPECT_TRUE(g.search(std::vector<float>{1, 2, 3, 4}, 5, 10).empty());
    // k above the beam widens the beam: every live entry of a small graph comes back, nearest first.
    for (int i = 0; i < 30; ++i) g.insert(std::vector<float>{static_cast<float>(i), 0, 0});
    const auto hits = g.search(std::vector<float>{0, 0, 0}, 100, 1);
    ASSERT_EQ(hits.size(), 31u);
    EXPECT_TRUE(std::is_sorted(hits.begin(), hits.end(),
                               [](const ScoredEntry& a, const ScoredEntry& b) { return a.first < b.first; }));
    // A k near the top of the integers answers the same, without sizing anything by it.
    EXPECT_EQ(g.search(std::vector<float>{0, 0, 0}, std::uint64_t{1} << 62, 100).size(), 31u);
}

}  // namespace
}  // namespace pelmanor

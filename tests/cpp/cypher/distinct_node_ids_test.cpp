// The distinct node ids of DISTINCT aggregates: inserts and merges against a plain set, ids dense and
// sparse, and a bitmap that never costs more than the ids it holds pay for.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "cypher/aggregation/distinct_node_ids.h"

namespace pelmanor {
namespace {

// Ids drawn from [0, range), and a few far beyond it.
std::uint64_t draw_id(std::mt19937_64& rng, std::uint64_t range) {
    if (rng() % 50 == 0) return (std::uint64_t{1} << 40) + rng() % 1000;
    return rng() % range;
}

TEST(DistinctNodeIds, InsertsAndMergesAsASet) {
    std::mt19937_64 rng(3);
    for (std::uint64_t range : {std::uint64_t{100}, std::uint64_t{5000}, std::uint64_t{1} << 22}) {
        for (int parts : {1, 2, 7}) {
            DistinctNodeIds merged;
            std::set<std::uint64_t> expected;
            for (int p = 0; p < parts; ++p) {
                DistinctNodeIds part;
                std::set<std::uint64_t> part_expected;
                const int n = static_cast<int>(rng() % 20000);
                for (int i = 0; i < n; ++i) {
                    const std::uint64_t id = draw_id(rng, range);
                    ASSERT_EQ(part.insert(id), part_expected.insert(id).second) << id;
                }
                ASSERT_EQ(part.size(), part_expected.size());
                expected.insert(part_expected.begin(), part_expected.end());
                merged.merge(std::move(part));
                ASSERT_EQ(merged.size(), expected.size()) << range << " " << parts;
            }
            // Every id is in the merged set, once.
            for (std::uint64_t id : expected) ASSERT_FALSE(merged.insert(id)) << id;
            EXPECT_EQ(merged.size(), expected.size());
        }
    }
}

TEST(DistinctNodeIds, BitmapCostsNoMoreThanItsIds) {
    // A few ids far apart stay in the set: a bitmap up to them would cost far more.
    DistinctNodeIds sparse;
    for (std::uint64_t i = 1; i <= 100; ++i) EXPECT_TRUE(sparse.insert(i * 1'000'000'007ULL));
    EXPECT_EQ(sparse.bitmap_end(), 0u);
    EXPECT_EQ(sparse.size(), 100u);
    // Many ids over a range move into the bitmap, whose bytes stay within 16 per id held.
    DistinctNodeIds dense;
    std::mt19937_64 rng(9);
    for (int i = 0; i < 100000; ++i) {
        dense.insert(rng() % 1'000'000);
        ASSERT_LE(dense.bitmap_end() / 8, 16 * dense.size() + 64);
    }
    EXPECT_GT(dense.bitmap_end(), 900'000u);
    // Merging keeps the bound.
    DistinctNodeIds into;
    into.insert(5);
    into.merge(std::move(dense));
    EXPECT_LE(into.bitmap_end() / 8, 16 * into.size() + 64);
}

}  // namespace
}  // namespace pelmanor

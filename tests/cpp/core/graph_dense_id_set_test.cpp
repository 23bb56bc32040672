#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "core/graph/dense_id_set.h"

namespace pelmanor {
namespace {

std::vector<std::uint64_t> walk(const DenseIdSet& s) {
    return {s.begin(), s.end()};
}

std::vector<std::uint64_t> visited(const DenseIdSet& s) {
    std::vector<std::uint64_t> out;
    s.for_each([&](std::uint64_t id) { out.push_back(id); });
    return out;
}

// Random inserts and erases checked against an ordered set: membership of a probe after every step, and
// the whole walk (iterator and for_each) now and then. The id shapes drive blocks through both layouts:
// a block filled past 4,096 members turns into a bitmap, one emptied by erases is given up.
TEST(DenseIdSet, AgreesWithAnOrderedSetUnderRandomChanges) {
    for (std::uint64_t seed : {1u, 2u, 3u}) {
        std::mt19937_64 rng(seed);
        DenseIdSet s;
        std::set<std::uint64_t> expect;
        auto pick = [&]() -> std::uint64_t {
            switch (rng() % 5) {
                case 0: return rng() % 9000;                                    // one block, past the array limit
                case 1: return 65536 + rng() % 300;                            // a second block, small
                case 2: return (rng() % 6) * 65536 + (rng() % 2 ? 0 : 65535);  // block edges
                case 3: return (std::uint64_t{1} << 32) - 1 - rng() % 200;      // the top of the id range
                default: return rng() % 200'000;
            }
        };
        for (int step = 0; step < 30000; ++step) {
            const std::uint64_t id = pick();
            // Inserts outweigh erases until the first block went bitmap, then erases catch up.
            const bool add = step < 15000 ? rng() % 4 != 0 : rng() % 3 == 0;
            if (add) {
                ASSERT_EQ(s.insert(id), expect.insert(id).second) << "seed " << seed << " step " << step;
            } else {
                ASSERT_EQ(s.erase(id), expect.erase(id)) << "seed " << seed << " step " << step;
            }
            const std::uint64_t probe = pick();
            ASSERT_EQ(s.contains(probe), expect.contains(probe)) << "seed " << seed << " step " << step;
            ASSERT_EQ(s.size(), expect.size());
            if (step % 997 == 0 || step == 29999) {
                const std::vector<std::uint64_t> want(expect.begin(), expect.end());
                ASSERT_EQ(walk(s), want) << "seed " << seed << " step " << step;
                ASSERT_EQ(visited(s), want);
                ASSERT_EQ(s.to_vector(), want);
            }
        }
        // A copy is equal and independent; shrinking keeps the members.
        DenseIdSet copy = s;
        EXPECT_TRUE(copy == s);
        copy.shrink_to_fit();
        EXPECT_EQ(walk(copy), walk(s));
        if (!expect.empty()) {
            copy.erase(*expect.begin());
            EXPECT_FALSE(copy == s);
            EXPECT_TRUE(s.contains(*expect.begin()));
        }
    }
}

// The bulk shape: ascending ids appended across many blocks, then every other one erased and all erased
// again; the set ends empty and holds no block memory.
TEST(DenseIdSet, AscendingFillAndFullEraseLeavesNothing) {
    DenseIdSet s;
    constexpr std::uint64_t kCount = 300'000;
    for (std::uint64_t id = 0; id < kCount; ++id) ASSERT_TRUE(s.insert(id * 3));
    EXPECT_EQ(s.size(), kCount);
    EXPECT_FALSE(s.insert(3 * 1000));
    EXPECT_FALSE(s.contains(3 * 1000 + 1));
    // Densest blocks are bitmaps of a bit an id: well under two bytes a member.
    EXPECT_LT(s.memory_bytes(), kCount * 2);
    std::uint64_t expected_next = 0;
    bool ordered = true;
    for (std::uint64_t id : s) {
        ordered = ordered && id == expected_next;
        expected_next += 3;
    }
    EXPECT_TRUE(ordered);
    for (std::uint64_t id = 0; id < kCount; id += 2) ASSERT_EQ(s.erase(id * 3), 1u);
    EXPECT_EQ(s.size(), kCount / 2);
    EXPECT_EQ(*s.begin(), 3u);
    for (std::uint64_t id = 1; id < kCount; id += 2) ASSERT_EQ(s.erase(id * 3), 1u);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.begin(), s.end());
    s.shrink_to_fit();
    EXPECT_EQ(s.memory_bytes(), 0u);
}

// A set filled block by block from a bitmap (blocks in any order) is the set that inserting the same ids
// in ascending order and shrinking gives, layout included: few members as an array, many as a bitmap,
// empty blocks between, none after the last member.
TEST(DenseIdSet, FilledFromABitmapEqualsAscendingInserts) {
    std::mt19937_64 rng(3);
    constexpr std::uint64_t kBlock = 65536;
    // Per block: how many of 1,000 ids are members (0, sparse, at and around the layout threshold, dense).
    for (const std::vector<std::uint32_t>& per_block : {std::vector<std::uint32_t>{0, 40, 0, 1000, 0},
                                                        std::vector<std::uint32_t>{1000, 63, 62, 64},
                                                        std::vector<std::uint32_t>{5, 0, 0, 0, 0},
                                                        std::vector<std::uint32_t>{0}}) {
        std::vector<std::uint64_t> words((per_block.size() * kBlock) / 64 - 7, 0);  // the last block short
        DenseIdSet inserted;
        for (std::size_t b = 0; b < per_block.size(); ++b) {
            for (std::uint64_t off = 0; off < kBlock; ++off) {
                const std::uint64_t id = b * kBlock + off;
                if (id / 64 >= words.size() || rng() % 1000 >= per_block[b]) continue;
                words[id / 64] |= std::uint64_t{1} << (id % 64);
                inserted.insert(id);
            }
        }
        inserted.shrink_to_fit();
        DenseIdSet filled;
        filled.insert(12345);  // whatever the set held before goes
        filled.prepare_blocks(words.size());
        for (std::size_t b = filled.block_count(); b-- > 0;) filled.fill_block(b, words);
        filled.finish_blocks();
        EXPECT_EQ(filled.size(), inserted.size());
        EXPECT_TRUE(filled == inserted);
        EXPECT_EQ(walk(filled), walk(inserted));
        EXPECT_EQ(filled.memory_bytes(), inserted.memory_bytes());
    }
}

}  // namespace
}  // namespace pelmanor

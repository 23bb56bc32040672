// The sizes of the chunks a parallel run cuts as its workers take them: the first ones before any work is
// known, chunks aiming at a fixed amount of work from the work per start node reported so far, growth of at
// most twice the last size, a share of what is left near the end, and the bounds of every chunk.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cypher/exec/chunk_sizing.h"

namespace pelmanor {
namespace {

ChunkSizeLimits limits() {
    ChunkSizeLimits l;
    l.first = 1000;
    l.least = 10;
    l.most = 16000;
    l.threads = 4;
    l.target_work = 1'000'000;
    return l;
}

TEST(ChunkSizerTest, CutsTheFirstSizeUntilAChunkReportsItsWork) {
    ChunkSizer sizer(limits());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(sizer.next(1'000'000), 1000u);
}

TEST(ChunkSizerTest, ChunksAimAtTheTargetWorkWithinTheirBounds) {
    struct Case {
        const char* what;
        std::uint64_t work_per_seed;
        std::uint64_t size;
    };
    const Case cases[] = {
        {"dear seeds come in small chunks at once", 10'000, 100},
        {"very dear seeds come in the least chunks", 1'000'000, 10},
        {"a cost between the bounds", 500, 2000},
        {"cheap seeds stop at twice the last size", 1, 2000},
    };
    for (const Case& c : cases) {
        ChunkSizer sizer(limits());
        ASSERT_EQ(sizer.next(1'000'000), 1000u);
        sizer.record(1000, 1000 * c.work_per_seed);
        EXPECT_EQ(sizer.next(1'000'000), c.size) << c.what;
    }
}

TEST(ChunkSizerTest, ChunksGrowStepwiseOnceTheSeedsGetCheap) {
    ChunkSizer sizer(limits());
    std::uint64_t size = sizer.next(1'000'000);
    sizer.record(size, size * 100'000);  // dear: the least chunks
    size = sizer.next(1'000'000);
    EXPECT_EQ(size, 10u);
    // Cheap from here on: each chunk at most twice the last, up to the most.
    std::vector<std::uint64_t> sizes;
    for (int i = 0; i < 14; ++i) {
        sizer.record(size, size * 10);
        size = sizer.next(1'000'000);
        sizes.push_back(size);
    }
    for (std::size_t i = 1; i < sizes.size(); ++i) {
        EXPECT_LE(sizes[i], 2 * sizes[i - 1]);
        EXPECT_GE(sizes[i], sizes[i - 1]);
    }
    EXPECT_EQ(sizes.back(), 16000u);
}

TEST(ChunkSizerTest, TheLastChunksShareWhatIsLeft) {
    ChunkSizer sizer(limits());
    sizer.record(1000, 1000);  // cheap: chunks would be as large as allowed
    // Four threads: a chunk takes at most an eighth of what is left, at least the least size, at most
    // what is left.
    EXPECT_EQ(sizer.next(8000), 1000u);
    EXPECT_EQ(sizer.next(800), 100u);
    EXPECT_EQ(sizer.next(40), 10u);
    EXPECT_EQ(sizer.next(7), 7u);
    EXPECT_EQ(sizer.next(0), 0u);
}

TEST(ChunkSizerTest, OddLimitsStillCutAtLeastOneSeed) {
    ChunkSizeLimits l;
    l.first = 0;
    l.least = 0;
    l.most = 0;
    l.threads = 0;
    l.target_work = 0;
    ChunkSizer sizer(l);
    EXPECT_EQ(sizer.next(5), 1u);
    sizer.record(1, 0);
    EXPECT_EQ(sizer.next(5), 1u);
    // A first size beyond the most is cut to it.
    ChunkSizeLimits big = limits();
    big.first = 100'000;
    EXPECT_EQ(ChunkSizer(big).next(10'000'000), 16000u);
}

}  // namespace
}  // namespace pelmanor

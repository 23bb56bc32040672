#include <gtest/gtest.h>

#include <random>

#include "core/storage/location_sink.h"

namespace pelmanor {
namespace {

// Locations entered in id order must end as one-by-one inserts would: an id added twice keeps the
// later location, within a run and across the runs the sink enters separately.
TEST(LocationSink, MatchesOneByOneInsertsWithRepeatedIds) {
    constexpr std::uint64_t kAdds = 2'500'000;  // more than two runs
    std::mt19937_64 rng(3);
    LocationMap expected;
    LocationMap filled;
    filled.reserve(kAdds);
    {
        LocationSink sink(filled);
        for (std::uint64_t i = 0; i < kAdds; ++i) {
            // About one add in five repeats an id met before, near or far back.
            const std::uint64_t id = rng() % 5 == 0 ? rng() % (i + 1) : i;
            const RecordLocation loc{i, static_cast<std::uint16_t>(i % 997)};
            expected[id] = loc;
            sink.add(id, loc);
        }
        sink.flush();
    }
    ASSERT_EQ(filled.size(), expected.size());
    for (const auto& [id, loc] : expected) {
        auto it = filled.find(id);
        ASSERT_NE(it, filled.end()) << id;
        ASSERT_EQ(it->second, loc) << id;
    }
}

TEST(LocationSink, NothingIsEnteredBeforeFlushOfAShortRun) {
    LocationMap filled;
    filled.reserve(4);
    LocationSink sink(filled);
    sink.add(7, {1, 2});
    sink.add(7, {3, 4});
    EXPECT_TRUE(filled.empty());
    sink.flush();
    ASSERT_EQ(filled.size(), 1u);
    EXPECT_EQ(filled[7], (RecordLocation{3, 4}));
    sink.flush();
    EXPECT_EQ(filled.size(), 1u);
}

}  // namespace
}  // namespace pelmanor

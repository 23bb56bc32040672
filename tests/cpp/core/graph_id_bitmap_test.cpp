/*
 * Sets, tests and clears single ids in an IdBitmap, checking that neighbours such as 63 and 64, or
 * 65535 and 65536, do not disturb each other, up to the largest 32-bit id.
 */
#include <gtest/gtest.h>

#include "core/graph/id_bitmap.h"

namespace pelmanor {
namespace {

TEST(IdBitmap, SetResetTestAcrossChunks) {
    IdBitmap b;
    const std::uint64_t ids[] = {0, 63, 64, 65535, 65536, 1'000'000, 4'294'967'295ULL};
    for (std::uint64_t id : ids) EXPECT_FALSE(b.test(id));
    for (std::uint64_t id : ids) b.set(id);
    for (std::uint64_t id : ids) EXPECT_TRUE(b.test(id));
    EXPECT_FALSE(b.test(1));
    EXPECT_FALSE(b.test(65537));
    EXPECT_FALSE(b.test(1'000'001));
    b.reset(64);
    b.reset(12'345'678);  // never set, in a chunk never allocated
    EXPECT_FALSE(b.test(64));
    EXPECT_TRUE(b.test(63));
    EXPECT_FALSE(b.test(66));
}

}  // namespace
}  // namespace pelmanor

// Query vectors and vector-index lookup by name.

#include <gtest/gtest.h>

#include "cypher/value/vector_args.h"
#include "value_test_util.h"

namespace pelmanor {
namespace {

using namespace test;

// Tests turning Cypher values into a float vector, where one non-numeric element fails the whole
// call, and picking an index descriptor out of a list by its name.
TEST(ValueVectorArgs, Conversion) {
    auto ok = values_to_f32_vector({I(1), F(2.5), I(16'777'217), F(0.1)});
    ASSERT_TRUE(ok);
    // 16777217 is 2^24 + 1, halfway between two floats, and the tie goes to the even one,
    // 16777216.
    EXPECT_EQ(*ok, (std::vector<float>{1.0f, 2.5f, 16'777'216.0f, 0.1f}));
    EXPECT_TRUE(values_to_f32_vector({})->empty());
    // An integer rounds to the nearest float directly (through a double it would round twice).
    const std::int64_t tricky = (1LL << 54) + (1LL << 30) + 1;
    // Floats near 2^54 lie 2^31 apart, so this value is just above a midpoint and rounds up; a
    // double would drop the final 1 and the tie would round down.
    EXPECT_EQ((*values_to_f32_vector({I(tricky)}))[0], static_cast<float>(tricky));

    for (const auto& [v, type] : std::vector<std::pair<Value, std::string>>{{N(), "NULL"}, {S("a"), "STRING"}}) {
        auto bad = values_to_f32_vector({I(1), v});
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().to_string(), "type error: vector query element must be numeric, got " + type);
    }
}

TEST(ValueVectorArgs, IndexByName) {
    std::vector<VectorIndexDescriptor> list = {{"a", "L", "p", 3, "cosine"}, {"b", "L", "q", 4, "cosine"},
                                               {"b", "M", "r", 5, "euclidean"}};
    auto found = take_index_by_name(std::vector<VectorIndexDescriptor>(list), "b");
    ASSERT_TRUE(found);
    // Two entries are called b; four dimensions identify the first.
    EXPECT_EQ(found->dimensions, 4u);
    EXPECT_FALSE(take_index_by_name(std::vector<VectorIndexDescriptor>(list), "B"));
    EXPECT_FALSE(take_index_by_name({}, "a"));
}

}  // namespace
}  // namespace pelmanor

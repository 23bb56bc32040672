// The property block's byte string against a plain vector: the same random edits must leave the same
// bytes, across the move between the inline room and the heap in both directions.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "core/graph/compact_props.h"
#include "core/graph/prop_bytes.h"
#include "core/graph/records.h"

namespace pelmanor {
namespace {

void expect_same(const PropBytes& got, const std::vector<std::uint8_t>& want, int step) {
    ASSERT_EQ(got.size(), want.size()) << "step " << step;
    ASSERT_EQ(got.empty(), want.empty()) << "step " << step;
    ASSERT_GE(got.capacity(), got.size()) << "step " << step;
    ASSERT_TRUE(std::vector<std::uint8_t>(got.begin(), got.end()) == want) << "step " << step;
}

TEST(PropBytes, RandomEditsMatchAVector) {
    std::mt19937 rng(11);
    for (int round = 0; round < 40; ++round) {
        PropBytes bytes;
        std::vector<std::uint8_t> model;
        for (int step = 0; step < 300; ++step) {
            const auto b = static_cast<std::uint8_t>(rng());
            switch (rng() % 9) {
                case 0:
                case 1:
                    bytes.push_back(b);
                    model.push_back(b);
                    break;
                case 2: {  // insert a run anywhere
                    std::vector<std::uint8_t> run(rng() % 12, b);
                    const std::size_t at = model.empty() ? 0 : rng() % (model.size() + 1);
                    bytes.insert(bytes.begin() + at, run.begin(), run.end());
                    model.insert(model.begin() + static_cast<long>(at), run.begin(), run.end());
                    break;
                }
                case 3: {  // cut a run out, as removing an entry does
                    if (model.empty()) break;
                    const std::size_t at = rng() % model.size();
                    const std::size_t n = std::min<std::size_t>(rng() % 10, model.size() - at);
                    bytes.erase(bytes.begin() + at, bytes.begin() + at + n);
                    model.erase(model.begin() + static_cast<long>(at), model.begin() + static_cast<long>(at + n));
                    break;
                }
                case 4: {
                    const std::size_t n = rng() % 40;
                    bytes.resize(n, b);
                    model.resize(n, b);
                    break;
                }
                case 5: {
                    std::vector<std::uint8_t> src(rng() % 30, b);
                    bytes.assign(src.begin(), src.end());
                    model = src;
                    break;
                }
                case 6: {  // copies and moves keep the bytes and leave the source usable
                    PropBytes copy(bytes);
                    ASSERT_TRUE(copy == bytes);
                    PropBytes moved(std::move(copy));
                    ASSERT_TRUE(copy.empty());
                    copy.push_back(1);
                    bytes = std::move(moved);
                    break;
                }
                case 7:
                    bytes.shrink_to_fit();
                    if (model.size() <= PropBytes::kInline) {
                        ASSERT_FALSE(bytes.on_heap());
                    }
                    break;
                case 8: {  // inserting bytes of the string itself, across a growth
                    if (model.empty()) break;
                    const std::size_t n = std::min<std::size_t>(model.size(), 25);
                    const std::vector<std::uint8_t> part(model.begin(), model.begin() + static_cast<long>(n));
                    bytes.insert(bytes.end(), bytes.data(), bytes.data() + n);
                    model.insert(model.end(), part.begin(), part.end());
                    break;
                }
            }
            expect_same(bytes, model, step);
        }
    }
}

TEST(PropBytes, InlineUpToTwentyBytes) {
    PropBytes b;
    for (int i = 0; i < 20; ++i) b.push_back(static_cast<std::uint8_t>(i));
    EXPECT_FALSE(b.on_heap());
    b.push_back(20);
    EXPECT_TRUE(b.on_heap());
    EXPECT_EQ(b.size(), 21u);
    for (int i = 0; i < 21; ++i) EXPECT_EQ(b[static_cast<std::size_t>(i)], i);
    b.erase(b.begin(), b.begin() + 5);
    b.shrink_to_fit();
    EXPECT_FALSE(b.on_heap());
    EXPECT_EQ(b.size(), 16u);
    EXPECT_EQ(b[0], 5);
}

// A block's bytes and count in 24 bytes, an edge record in 40: the edge record keeps its id and ends in
// 32 bits and hands them out as the 64-bit ids they stand for.
TEST(PropBytes, RecordsKeepIdsAndBlocks) {
    EXPECT_EQ(sizeof(CompactProps), 24u);
    EXPECT_EQ(sizeof(EdgeRecord), 40u);
    CompactProps block;
    block.insert(3, PropertyValue(std::int64_t{2024}));
    block.insert(4, PropertyValue(std::string(40, 'x')));  // past the inline room
    const NodeId far = (NodeId{1} << 32) - 1;
    const EdgeRecord rec(block, far - 1, far, 7, 9);
    EXPECT_EQ(EdgeId{rec.id}, far - 1);
    EXPECT_EQ(NodeId{rec.source}, far);
    EXPECT_EQ(NodeId{rec.target}, 7u);
    EXPECT_EQ(rec.edge_type, 9u);
    EXPECT_EQ(rec.properties.get(4), PropertyValue(std::string(40, 'x')));
    EXPECT_EQ(rec.properties.get(3), PropertyValue(std::int64_t{2024}));
    EdgeRecord moved = rec;
    EXPECT_TRUE(moved == rec);
}

}  // namespace
}  // namespace pelmanor

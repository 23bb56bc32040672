// The stored name section has a fixed room on the catalog page: a creating call that would bring a name
// past it is refused with RecordTooLarge and changes nothing, so every checkpoint can still be written.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/graph/graph.h"
#include "core/graph/interner.h"
#include "core/storage/database.h"
#include "storage_test_util.h"

namespace pelmanor {
namespace {

using testing::ScratchDir;

// Names shaped like random uuids: they do not compress, so each takes its full length in the section.
std::vector<std::string> uuid_names(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> out;
    const char* hex = "0123456789abcdef";
    for (std::size_t i = 0; i < n; ++i) {
        std::string s;
        for (int c = 0; c < 36; ++c) s += (c == 8 || c == 13 || c == 18 || c == 23) ? '-' : hex[rng() % 16];
        out.push_back(s);
    }
    return out;
}

TEST(NameCapacity, InternerRefusesOnlyWhatCannotBeStored) {
    Interner in;
    const auto names = uuid_names(1000, 7);
    std::size_t accepted = 0;
    for (const auto& n : names) {
        auto id = in.intern_checked(n);
        if (!id) {
            EXPECT_EQ(id.error().kind, CoreErrorKind::RecordTooLarge);
            break;
        }
        ++accepted;
    }
    ASSERT_LT(accepted, names.size());
    EXPECT_EQ(in.len(), accepted);
    // Known names never take room; a short name may still fit where a long one does not.
    EXPECT_TRUE(in.intern_checked(names[0]));
    const std::string_view known[] = {names[0], names[1], names[0]};
    EXPECT_TRUE(in.check_room(known));
    const std::string_view too_long[] = {names[0], names[accepted]};
    EXPECT_FALSE(in.check_room(too_long));

    // A single name longer than the whole room is refused outright.
    Interner fresh;
    EXPECT_FALSE(fresh.intern_checked(std::string(name_section_capacity() + 1, 'x')));
    EXPECT_EQ(fresh.len(), 0u);

    // Names that compress well are measured as stored: far more of them fit than their plain length says.
    Interner compressible;
    std::size_t plain_bytes = 0;
    for (int i = 0; i < 100000; ++i) {
        const std::string n = "customer_attribute_number_" + std::to_string(i);
        if (!compressible.intern_checked(n)) break;
        plain_bytes += n.size() + 8;
    }
    EXPECT_GT(plain_bytes, name_section_capacity() + name_section_capacity() / 4);
}

TEST(NameCapacity, CreatingCallsAreRefusedWithoutChangeAndCheckpointsKeepWorking) {
    ScratchDir dir;
    const std::string path = dir.file("graph.pmdb");
    const auto keys = uuid_names(1400, 11);
    std::size_t refused_at = keys.size();
    std::uint64_t nodes = 0;
    {
        auto db = Database::open(path);
        ASSERT_TRUE(db) << db.error().message();
        Graph& g = (*db)->graph();
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const std::size_t interned = g.interner().len();
            PropertyValue::Map props{{keys[i], PropertyValue(std::int64_t(i))}};
            std::vector<std::string> labels{"L" + std::to_string(i % 3)};
            auto id = g.create_node(labels, props);
            if (!id) {
                EXPECT_EQ(id.error().kind, CoreErrorKind::RecordTooLarge);
                EXPECT_EQ(g.interner().len(), interned);
                EXPECT_EQ(g.node_count(), nodes);
                refused_at = i;
                break;
            }
            ++nodes;
            // Checkpoints all along the way, so the refusal comes before any checkpoint fails.
            if (i % 100 == 0) {
                ASSERT_TRUE((*db)->checkpoint()) << i;
            }
        }
        ASSERT_LT(refused_at, keys.size());
        const std::string key = keys[refused_at];

        // Every other creating call that would bring the name in is refused the same way.
        const NodeId n0 = 0;
        const std::vector<std::string> new_label{key};
        EXPECT_EQ(g.create_node(new_label, {}).error().kind, CoreErrorKind::RecordTooLarge);
        EXPECT_EQ(g.create_edge(n0, n0, key, {}).error().kind, CoreErrorKind::RecordTooLarge);
        EXPECT_EQ(g.add_label(n0, key).error().kind, CoreErrorKind::RecordTooLarge);
        EXPECT_EQ(g.create_index("i", "L0", key).error().kind, CoreErrorKind::RecordTooLarge);
        EXPECT_EQ(g.create_edge_index("e", key, std::nullopt).error().kind, CoreErrorKind::RecordTooLarge);
        EXPECT_FALSE(g.interner().lookup(key));
        EXPECT_EQ(g.node_count(), nodes);

        // Known names still work, and the session's data reaches the file.
        PropertyValue::Map props{{keys[0], PropertyValue(std::int64_t(-1))}};
        ASSERT_TRUE(g.create_node(std::vector<std::string>{"L1"}, props));
        ++nodes;
        ASSERT_TRUE((*db)->checkpoint());
    }
    auto db = Database::open(path);
    ASSERT_TRUE(db) << db.error().message();
    EXPECT_EQ((*db)->graph().node_count(), nodes);
    EXPECT_TRUE((*db)->graph().interner().lookup(keys[refused_at - 1]));
}

}  // namespace
}  // namespace pelmanor

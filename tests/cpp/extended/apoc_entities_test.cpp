// The entity operations of the extended procedures (what they change and what they count) and the virtual id
// counter shared by every thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "cypher/exec/result_set.h"
#include "extended/procedures/entity_operations.h"
#include "extended/procedures/virtual_elements.h"
#include "session_test_util.h"

namespace pelmanor {
namespace {

// Each test starts from one node with label A and k = 1. The counters are zeroed after that node
// is created, so they show only what the test itself does.
struct EntityOps : session_test::SessionFixture {
    NodeId node = 0;
    void SetUp() override {
        PropertyValue::Map props;
        props.emplace("k", PropertyValue(std::int64_t{1}));
        const std::vector<std::string> labels = {"A"};
        node = *tx->create_node(labels, props);
        statistics_zero();
    }
    std::uint64_t count(StatCounter c) const { return statistics_read().get(c); }
};

TEST_F(EntityOps, PropertyWritesCountOnlyWhatChanged) {
    const EntityId n{false, node};
    struct Case {
        const char* key;
        std::optional<PropertyValue> value;
        bool changed;
        const char* after;  // display of n.key after the write, or "absent"
    };
    // The cases run in order on the same node and build on each other: k goes from 1 to 2, is
    // removed, and the second removal finds nothing to change.
    const Case cases[] = {
        {"k", PropertyValue(std::int64_t{2}), true, "2"},
        {"k", std::nullopt, true, "absent"},
        {"k", std::nullopt, false, "absent"},  // nothing left to remove
        {"zz", std::nullopt, false, "absent"},
        {"n", PropertyValue(), true, "null"},  // a null property value is a value
    };
    std::uint64_t expected = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(write_entity_property(*tx, n, c.key, c.value), c.changed) << c.key;
        expected += c.changed ? 1 : 0;
        EXPECT_EQ(count(StatCounter::PropertiesSet), expected) << c.key;
        // The outer optional says whether the node was found, the inner one whether it has the
        // property.
        auto stored = tx->node_property(node, c.key);
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->has_value(), std::string_view(c.after) != "absent") << c.key;
    }
    // A node that does not exist is left alone and counts nothing.
    EXPECT_FALSE(write_entity_property(*tx, EntityId{false, node + 100}, "k", PropertyValue(std::int64_t{1})));
    EXPECT_EQ(count(StatCounter::PropertiesSet), expected);
}

TEST_F(EntityOps, LabelsAreAddedOnceAndCountedOnce) {
    // The fixture already gave the node label A, so this succeeds without counting. Success
    // therefore means that the node carries the label afterwards, not that it was added.
    ASSERT_TRUE(add_label_if_absent(*tx, node, "A").has_value());
    EXPECT_EQ(count(StatCounter::LabelsAdded), 0u);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(add_label_if_absent(*tx, node, "B").has_value());
    EXPECT_EQ(count(StatCounter::LabelsAdded), 1u);
    EXPECT_EQ(node_label_names(*tx, node), (std::vector<std::string>{"A", "B"}));
    auto missing = add_label_if_absent(*tx, node + 100, "B");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(count(StatCounter::LabelsAdded), 1u);
    // The first occurrence of each name decides its place, so the result is not sorted.
    EXPECT_EQ(distinct_names({"B", "A", "B", "C", "A"}), (std::vector<std::string>{"B", "A", "C"}));
}

TEST(VirtualIds, NeverRepeatAcrossThreads) {
    constexpr int kThreads = 4;
    constexpr int kEach = 20000;
    // The outer vector has its full size before the threads start and each thread appends only to
    // its own element, so no lock is needed.
    std::vector<std::vector<std::uint64_t>> taken(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) taken[t].push_back(take_virtual_id());
        });
    for (std::thread& t : threads) t.join();
    std::set<std::uint64_t> all;
    for (const auto& ids : taken) {
        // Within one thread the ids must not go down. Equal neighbours would pass this check, but
        // the size of the merged set catches them.
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
        all.insert(ids.begin(), ids.end());
    }
    // Four threads of 20000 ids give 80000 different ones; one repeated id would make the set
    // smaller.
    EXPECT_EQ(all.size(), std::size_t{kThreads} * kEach);
    EXPECT_GE(*all.begin(), kFirstVirtualId);
}

}  // namespace
}  // namespace pelmanor

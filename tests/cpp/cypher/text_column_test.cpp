// The numbered texts of a node property: every plain text gets one number and reads back, a node without
// the property reads as absent, other kinds and deleted nodes are left to the record, too many distinct
// texts are not numbered (and not counted again until the graph changes), and a change drops the column.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/graph/graph.h"
#include "core/graph/interner.h"
#include "cypher/eval/text_column.h"

namespace pelmanor {
namespace {

std::vector<NodeId> add_nodes(Graph& g, int n, auto value_of) {
    std::vector<NodeId> ids;
    for (int i = 0; i < n; ++i) {
        PropertyValue::Map props;
        if (std::optional<PropertyValue> v = value_of(i)) props.emplace("c", std::move(*v));
        auto id = g.create_node(std::vector<std::string>{}, props);
        EXPECT_TRUE(id);
        ids.push_back(*id);
    }
    return ids;
}

TEST(TextColumn, NumbersEachTextOnceAndLeavesTheRestToTheRecord) {
    Graph g;
    const std::vector<std::string> texts = {"Accra", "", "né", "Accra "};
    const std::vector<NodeId> ids = add_nodes(g, 1000, [&](int i) -> std::optional<PropertyValue> {
        if (i % 7 == 0) return std::nullopt;
        if (i % 7 == 1) return PropertyValue(static_cast<std::int64_t>(i));
        return PropertyValue(texts[static_cast<std::size_t>(i) % texts.size()]);
    });
    ASSERT_TRUE(g.delete_node(ids[2]));
    const InternId key = *g.interner().lookup("c");
    const auto column = TextColumn::kept_for_nodes(g, key);
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(column->size(), texts.size() + 2);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::uint32_t number = column->number(ids[i]);
        if (i == 2 || i % 7 == 1) {
            EXPECT_EQ(number, TextColumn::kOther) << i;
        } else if (i % 7 == 0) {
            EXPECT_EQ(number, TextColumn::kAbsent) << i;
        } else {
            ASSERT_GE(number, 2u) << i;
            EXPECT_EQ(column->text(number), texts[i % texts.size()]) << i;
        }
    }
    EXPECT_EQ(column->number(ids.back() + 1), TextColumn::kOther);
    // Kept: the same column again; a change drops it.
    EXPECT_EQ(TextColumn::kept_for_nodes(g, key), column);
    PropertyValue::Map changed;
    changed.emplace("c", PropertyValue(std::string("Lima")));
    ASSERT_TRUE(g.set_node_properties(ids[3], changed));
    const auto again = TextColumn::kept_for_nodes(g, key);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, column);
    EXPECT_EQ(again->text(again->number(ids[3])), "Lima");
}

TEST(TextColumn, TooManyTextsAreNotNumbered) {
    Graph g;
    const int n = static_cast<int>(TextColumn::kMaxTexts) + 10;
    const std::vector<NodeId> ids =
        add_nodes(g, n, [](int i) { return std::optional<PropertyValue>(PropertyValue("t" + std::to_string(i))); });
    const InternId key = *g.interner().lookup("c");
    EXPECT_EQ(TextColumn::kept_for_nodes(g, key), nullptr);
    EXPECT_EQ(TextColumn::kept_for_nodes(g, key), nullptr);
    // Fewer texts after a change: numbered again.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(g.delete_node(ids[static_cast<std::size_t>(i)]));
    EXPECT_NE(TextColumn::kept_for_nodes(g, key), nullptr);
}

// The numbers take the fewest bytes that hold them all, and read back the same at every width: the
// distinct texts at each side of the most one and two bytes number (with the two numbers that are no
// texts), beside absent values and other kinds.
TEST(TextColumn, NumbersTakeTheFewestBytesThatHoldThem) {
    struct Case {
        int texts;
        std::uint8_t width;
    };
    for (const Case c : {Case{1, 1}, Case{254, 1}, Case{255, 2}, Case{65534, 2}, Case{65535, 4}}) {
        Graph g;
        const int n = std::max(c.texts, 1000) + 100;
        auto text_of = [&](int i) { return "t" + std::to_string(i % c.texts); };
        const std::vector<NodeId> ids = add_nodes(g, n, [&](int i) -> std::optional<PropertyValue> {
            if (i == 7) return std::nullopt;
            if (i == 9) return PropertyValue(std::int64_t{-3});
            return PropertyValue(text_of(i));
        });
        const InternId key = *g.interner().lookup("c");
        const auto column = TextColumn::kept_for_nodes(g, key);
        ASSERT_NE(column, nullptr) << c.texts;
        EXPECT_EQ(column->number_width(), c.width) << c.texts;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const std::uint32_t number = column->number(ids[i]);
            if (i == 7) {
                ASSERT_EQ(number, TextColumn::kAbsent);
            } else if (i == 9) {
                ASSERT_EQ(number, TextColumn::kOther);
            } else {
                ASSERT_GE(number, 2u) << c.texts << " " << i;
                ASSERT_EQ(column->text(number), text_of(static_cast<int>(i))) << c.texts << " " << i;
            }
        }
        EXPECT_EQ(column->number(ids.back() + 1), TextColumn::kOther);
    }
}

}  // namespace
}  // namespace pelmanor

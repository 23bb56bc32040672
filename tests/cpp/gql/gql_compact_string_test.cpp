// The compact strings of the GQL syntax tree: texts on both sides of the inline limit keep their bytes
// through copies and moves, copies own their text, and an absent optional stays distinct from an empty one.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "gql/compact_string.h"

using namespace pelmanor::gql;

TEST(GqlCompactString, TextsSurviveCopyAndMove) {
    const std::vector<std::string> texts{"", "a", std::string(14, 'x'), std::string(15, 'y'), std::string(16, 'z'),
                                         std::string("nul\0inside", 10), std::string(300, 'q') + "end"};
    for (const auto& text : texts) {
        SCOPED_TRACE(text.size());
        CompactString s(text);
        EXPECT_EQ(s.size(), text.size());
        EXPECT_EQ(s.view(), text);
        CompactString copy(s);
        EXPECT_EQ(copy.view(), text);
        if (text.size() > 15) { // a copy owns its own text
            EXPECT_NE(copy.view().data(), s.view().data());
        }
        CompactString moved(std::move(copy));
        EXPECT_EQ(moved.view(), text);
        CompactString assigned("something longer than fifteen bytes");
        assigned = moved;
        EXPECT_EQ(assigned.view(), text);
        assigned = CompactString("b");
        EXPECT_EQ(assigned, "b");
        EXPECT_EQ(std::string(s) + "!", text + "!");
    }
}

TEST(GqlCompactString, OptionalKeepsAbsenceThroughCopies) {
    OptionalCompactString none;
    OptionalCompactString empty{std::string()};
    OptionalCompactString longer{std::string(40, 'v')};
    EXPECT_FALSE(none.has_value());
    EXPECT_TRUE(empty.has_value());
    EXPECT_EQ(empty, "");
    EXPECT_FALSE(none == "");
    EXPECT_FALSE(none == empty);
    OptionalCompactString none_copy(none);
    EXPECT_FALSE(none_copy.has_value());
    EXPECT_EQ(none.value_or("_"), "_");
    OptionalCompactString longer_copy = longer;
    EXPECT_EQ(longer_copy, longer);
    EXPECT_EQ(longer_copy->size(), 40u);
    longer_copy = std::nullopt;
    EXPECT_FALSE(longer_copy.has_value());
    EXPECT_EQ(longer->size(), 40u);
}

// The checked write path's scopes: what a writer notes is checked when the innermost open scope finishes,
// a nested scope checks only its own notes and leaves the outer ones for the outer scope, a scope that
// ends without finishing (its call failed) drops its notes unchecked, and caller-checked writes note nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/graph/graph.h"
#include "cypher/writes/checked_writes.h"

namespace pelmanor {
namespace {

using PV = PropertyValue;
using Labels = std::vector<std::string>;

struct Fixture {
    Graph g;
    Labels p{"P"};

    Fixture() { EXPECT_TRUE(g.create_node_constraint("p_k", "P", "k", ConstraintKind::unique())); }

    PV::Map k(std::int64_t v) { return PV::Map{{"k", PV(v)}}; }
};

std::string finish_text(WriteCheckScope& scope, const GraphView& g) {
    auto ok = scope.finish(g);
    return ok ? std::string("ok") : ok.error().message();
}

TEST(CheckedWrites, ScopeChecksWhatWasNotedInsideIt) {
    Fixture f;
    ASSERT_TRUE(create_node_checked(f.g, f.p, f.k(1)));
    WriteCheckScope scope;
    ASSERT_TRUE(create_node_checked(f.g, f.p, f.k(2)));
    auto dup = create_node_checked(f.g, f.p, f.k(1));
    ASSERT_TRUE(dup);  // the write itself is not refused: the scope is
    EXPECT_NE(finish_text(scope, f.g).find("already exists with label `P` and property `k`"), std::string::npos);
}

TEST(CheckedWrites, NestedScopeLeavesOuterNotesToTheOuterScope) {
    Fixture f;
    ASSERT_TRUE(create_node_checked(f.g, f.p, f.k(1)));
    WriteCheckScope outer;
    ASSERT_TRUE(create_node_checked(f.g, f.p, f.k(1)));  // noted by the outer scope
    {
        WriteCheckScope inner;
        ASSERT_TRUE(create_node_checked(f.g, f.p, f.k(5)));
        EXPECT_EQ(finish_text(inner, f.g), "ok");
    }
    {
        WriteCheckScope failed;
        ASSERT_TRUE(create_node_checked(f.g, f.p, f.k(5)));
        // Ends without finish: its notes go unchecked, the outer ones stay.
    }
    EXPECT_NE(finish_text(outer, f.g).find("already exists"), std::string::npos);
}

TEST(CheckedWrites, CallerCheckedWritesAndWritesOutsideScopesNoteNothing) {
    Fixture f;
    ASSERT_TRUE(create_node_checked(f.g, f.p, f.k(1)));
    ASSERT_TRUE(create_node_checked(f.g, f.p, f.k(1)));  // no scope open: nothing noted
    WriteCheckScope scope;
    auto id = create_node_checked(f.g, f.p, f.k(1), CheckAt::Caller);
    ASSERT_TRUE(id);
    EXPECT_EQ(finish_text(scope, f.g), "ok");
    EXPECT_FALSE(check_node_now(f.g, *id));
}

TEST(CheckedWrites, PropertyAndLabelWritesAreNoted) {
    Fixture f;
    ASSERT_TRUE(create_node_checked(f.g, f.p, f.k(1)));
    auto other = create_node_checked(f.g, Labels{"Z"}, f.k(1));
    auto second = create_node_checked(f.g, f.p, f.k(2));
    ASSERT_TRUE(other && second);
    {
        WriteCheckScope scope;
        ASSERT_TRUE(add_label_checked(f.g, *other, "P"));
        EXPECT_NE(finish_text(scope, f.g).find("already exists"), std::string::npos);
    }
    ASSERT_TRUE(remove_label_checked(f.g, *other, "P"));
    {
        WriteCheckScope scope;
        auto written = write_property_checked(f.g, false, *second, f.g.register_property_key("k"), PV(std::int64_t{1}));
        ASSERT_TRUE(written && *written);
        EXPECT_NE(finish_text(scope, f.g).find("already exists"), std::string::npos);
    }
    {
        WriteCheckScope scope;
        auto written = write_property_checked(f.g, false, *second, f.g.register_property_key("k"), PV(std::int64_t{3}));
        ASSERT_TRUE(written);
        EXPECT_EQ(finish_text(scope, f.g), "ok");
    }
}

}  // namespace
}  // namespace pelmanor

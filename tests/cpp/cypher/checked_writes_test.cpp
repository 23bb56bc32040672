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

// The writers that change one record in place (procedures, algorithm write-back) refuse a value holding
// text that is not UTF-8 before anything changes: the record would keep it but never give it back.
TEST(CheckedWrites, InPlaceWritesRefuseTextThatIsNotUtf8) {
    const std::vector<PV> bad = {PV(std::string("\xFF")), PV(PV::List{PV("a"), PV(std::string("\xC0\xAF"))}),
                                 PV(PV::Map{{std::string("\xE4\xB8"), PV(1)}})};
    for (const PV& value : bad) {
        SCOPED_TRACE(value.fmt_debug());
        Graph g;
        auto node = g.create_node(Labels{"Q"}, {{"s", PV("before")}});
        ASSERT_TRUE(node);
        auto edge = g.create_edge(*node, *node, "R", {{"s", PV("before")}});
        ASSERT_TRUE(edge);
        const InternId key = g.register_property_key("s");
        for (const bool on_edge : {false, true}) {
            auto written = write_property_checked(g, on_edge, on_edge ? *edge : *node, key, value);
            ASSERT_FALSE(written);
            EXPECT_NE(written.error().to_string().find("property `s` holds"), std::string::npos)
                << written.error().to_string();
        }
        const std::vector<std::string> names{"t", "s"};
        const std::vector<InternId> keys{g.register_property_key("t"), key};
        std::vector<std::optional<PV>> values{PV(1), value};
        EXPECT_FALSE(write_node_fields_checked(g, *node, names, keys, values));
        // Neither the bad value nor the good one beside it was written.
        EXPECT_EQ(g.node_property(*node, "s")->value(), PV("before"));
        EXPECT_FALSE(g.node_property(*node, "t")->has_value());
        EXPECT_EQ(g.edge_property(*edge, "s")->value(), PV("before"));
        // A well-formed text goes through the same writer.
        ASSERT_TRUE(write_property_checked(g, false, *node, key, PV("caf\xC3\xA9")));
        EXPECT_EQ(g.node_property(*node, "s")->value(), PV("caf\xC3\xA9"));
    }
}

}  // namespace
}  // namespace pelmanor

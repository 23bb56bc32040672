// Constraints: stored names and their reading rule, creation over existing data with the exact
// violation messages, composite constraints, registration collisions, backing indexes and drops.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/graph/graph.h"

namespace pelmanor {
namespace {

using PV = PropertyValue;
using Labels = std::vector<std::string>;
using CK = ConstraintKind;
using T = ConstraintPropertyType;

// Folds a result into one string, so that a single comparison covers both success ("ok") and the
// exact text of a failure.
std::string error_of(const CoreResult<void>& r) {
    return r ? std::string("ok") : r.error().message();
}

// The stored name carries both the kind and the side: edge constraints get the prefix "rel_", and
// a type constraint appends its type name after "type:". Reading must recover both parts, so the
// flag and the kind are checked separately.
TEST(ConstraintNames, StoredNamesReadBackToTheSameKind) {
    struct Case {
        bool on_edges;
        CK kind;
        std::string stored;
    };
    const Case cases[] = {
        {false, CK::unique(), "unique"},
        {false, CK::exists(), "exists"},
        {false, CK::node_key(), "node_key"},
        {false, CK::property_type(T::Integer), "type:INTEGER"},
        {false, CK::property_type(T::LocalDateTime), "type:LOCAL DATETIME"},
        {true, CK::unique(), "rel_unique"},
        {true, CK::node_key(), "rel_node_key"},
        {true, CK::property_type(T::List), "rel_type:LIST"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(constraint_kind_stored_name(c.on_edges, c.kind), c.stored);
        const StoredConstraintKind back = constraint_kind_from_stored_name(c.stored);
        EXPECT_EQ(back.on_edges, c.on_edges) << c.stored;
        EXPECT_TRUE(back.kind == c.kind) << c.stored;
    }
    // Goes through the type values by number from 0 to the count, so a type added within that
    // range is covered here without a new table row.
    for (int t = 0; t < kConstraintPropertyTypeCount; ++t) {
        const CK kind = CK::property_type(static_cast<T>(t));
        EXPECT_TRUE(constraint_kind_from_stored_name(constraint_kind_stored_name(false, kind)).kind == kind);
    }
}

// Reading never reports an error: a name it can't place becomes an existence constraint. The side
// is decided first, from the prefix alone, which is why "rel_" with nothing after it still reads
// as an edge constraint, while "rel" does not.
TEST(ConstraintNames, ReadingRuleNormalisesTypeNamesAndFallsBackToExists) {
    struct Case {
        std::string stored;
        bool on_edges;
        CK kind;
    };
    // Only the type name after "type:" is normalised: case is ignored, blanks at the ends are
    // dropped and inner runs of white space count as one space. So "  local \t\n  time " reads as
    // LOCAL TIME, but "INT EGER" stays two words and matches nothing. The kind names themselves
    // are case-sensitive, so "Unique" falls back to exists. Some aliases are accepted, such as
    // "int", "bool" and "Vector", but "TEXT" is not one of them.
    const Case cases[] = {
        {"type:int", false, CK::property_type(T::Integer)},
        {"type:  local \t\n  time ", false, CK::property_type(T::LocalTime)},
        {"type:zoned\xe2\x80\x83"
         "datetime",
         false, CK::property_type(T::ZonedDateTime)},  // em space
        {"type:bool", false, CK::property_type(T::Boolean)},
        {"rel_type:Vector", true, CK::property_type(T::List)},
        {"type:\xc5\xbftring", false, CK::property_type(T::String)},   // long s upper-cases to S
        {"type:\xef\xac\x82oat", false, CK::property_type(T::Float)},  // the fl ligature
        {"type:TEXT", false, CK::exists()},
        {"type:", false, CK::exists()},
        {"type:INT EGER", false, CK::exists()},
        {"type:\xff", false, CK::exists()},
        {"whatever", false, CK::exists()},
        {"rel_", true, CK::exists()},
        {"rel", false, CK::exists()},
        {"Unique", false, CK::exists()},
        {"rel_node_key", true, CK::node_key()},
    };
    for (const Case& c : cases) {
        const StoredConstraintKind back = constraint_kind_from_stored_name(c.stored);
        EXPECT_EQ(back.on_edges, c.on_edges) << c.stored;
        EXPECT_TRUE(back.kind == c.kind) << c.stored;
    }
    // The names used in messages are separate from the stored ones: "type (INTEGER)" against
    // "type:INTEGER", and "NODE KEY" against "node_key".
    EXPECT_EQ(constraint_kind_message_name(CK::property_type(T::Integer)), "type (INTEGER)");
    EXPECT_EQ(constraint_kind_message_name(CK::node_key()), "NODE KEY");
}

// Acceptance looks at the value's kind alone. Integers and floats are not converted into each
// other in either direction, while both point and list types take in more than one kind.
TEST(ConstraintTypes, WhichKindsSatisfyWhichTypes) {
    using K = PropertyKind;
    EXPECT_TRUE(constraint_type_accepts(T::Integer, K::Int));
    EXPECT_FALSE(constraint_type_accepts(T::Integer, K::Float));
    EXPECT_FALSE(constraint_type_accepts(T::Float, K::Int));
    EXPECT_TRUE(constraint_type_accepts(T::Point, K::Point3D));
    EXPECT_TRUE(constraint_type_accepts(T::List, K::Vector));
    EXPECT_FALSE(constraint_type_accepts(T::List, K::Map));
    // The five temporal types all accept the one DateTime kind, so these constraints can't tell a
    // date from a time by the kind they are given.
    for (T t : {T::Date, T::LocalTime, T::ZonedTime, T::LocalDateTime, T::ZonedDateTime}) {
        EXPECT_TRUE(constraint_type_accepts(t, K::DateTime));
    }
    // Null passes for every type, which leaves a missing value to the existence and key
    // constraints. Bytes and Map satisfy no type at all.
    for (int t = 0; t < kConstraintPropertyTypeCount; ++t) {
        EXPECT_TRUE(constraint_type_accepts(static_cast<T>(t), K::Null));
        EXPECT_FALSE(constraint_type_accepts(static_cast<T>(t), K::Bytes));
        EXPECT_FALSE(constraint_type_accepts(static_cast<T>(t), K::Map));
    }
}

// A graph with one label (and one edge type) holding the given values of `p` in creation order; a value
// of kind Null given as `absent` is left out.
struct Fixture {
    Graph g;
    std::vector<NodeId> nodes;
    std::vector<EdgeId> edges;
};

// A marker, not a value to store: with_values compares against it and leaves the property out.
// This lets a case tell a node created with a Null `p` apart from one created with no `p`. A case
// can't use these same bytes as real data.
const PV kAbsent = PV(PV::Bytes{0xde, 0xad});

// Node i gets values[i], because a new graph hands out ids from 0 in creation order. The node
// numbers in the expected messages rely on this.
Fixture with_values(const std::vector<PV>& values) {
    Fixture f;
    for (const PV& v : values) {
        PV::Map props;
        if (!(v.kind() == PropertyKind::Bytes && v == kAbsent)) props["p"] = v;
        f.nodes.push_back(*f.g.create_node(Labels{"L"}, props));
    }
    return f;
}

// Creating a constraint scans the nodes already there and names the first violation it meets. For
// a duplicate it names the earlier holder of the value and the node that repeats it.
TEST(NodeConstraints, CreationChecksExistingDataWithExactMessages) {
    struct Case {
        // The position in this list is the node id that the message shows.
        std::vector<PV> values;
        CK kind;
        std::string message;  // "ok" when the constraint is created
    };
    // Uniqueness treats 1 and 1.0 as equal, but 0.0 and -0.0 as different, and it passes over
    // Nulls and lists. The 2^53 case guards against comparing integers through doubles: 2^53 + 1
    // would round to 2^53 and the message would name node(0) and node(1), whereas the exact
    // comparison pairs node(0) with the float in node(2). A key also demands that the property is
    // present, so {1, Null} fails for node(1) although nothing is repeated.
    const Case cases[] = {
        {{PV(1), PV()},
         CK::exists(),
         "constraint error: existing data violates existence constraint: node(1) with label `L` is missing "
         "property `p`"},
        {{PV(1), kAbsent},
         CK::exists(),
         "constraint error: existing data violates existence constraint: node(1) with label `L` is missing "
         "property `p`"},
        {{PV(1), PV(2)}, CK::exists(), "ok"},
        {{PV(1), PV(), kAbsent, PV(1.5)},
         CK::property_type(T::Integer),
         "constraint error: existing data violates type constraint: node(3) with label `L` has property `p` "
         "of "
         "incompatible type (expected INTEGER)"},
        {{PV(1), PV(), kAbsent}, CK::property_type(T::Integer), "ok"},
        {{PV::date_time(5)}, CK::property_type(T::Date), "ok"},
        {{PV(PV::List{}), PV(PV::Vector{1.f}), PV(PV::Map{})},
         CK::property_type(T::List),
         "constraint error: existing data violates type constraint: node(2) with label `L` has property `p` "
         "of "
         "incompatible type (expected LIST)"},
        {{PV(PV::List{})},
         CK::property_type(T::Point),
         "constraint error: existing data violates type constraint: node(0) with label `L` has property `p` "
         "of "
         "incompatible type (expected POINT)"},
        {{PV("a"), PV("b"), PV("a")},
         CK::unique(),
         "constraint error: existing data violates unique constraint: node(0) and node(2) both have label "
         "`L` "
         "with property `p` = same value"},
        {{PV(0.0), PV(-0.0), PV(PV::List{PV(1)}), PV(PV::List{PV(1)}), PV(), PV()}, CK::unique(), "ok"},
        {{PV(1), PV(1.0)},
         CK::unique(),
         "constraint error: existing data violates unique constraint: node(0) and node(1) both have label "
         "`L` "
         "with property `p` = same value"},
        {{PV(std::int64_t{1} << 53), PV((std::int64_t{1} << 53) + 1), PV(9007199254740992.0)},
         CK::unique(),
         "constraint error: existing data violates unique constraint: node(0) and node(2) both have label "
         "`L` "
         "with property `p` = same value"},
        {{PV(1), PV()},
         CK::node_key(),
         "constraint error: existing data violates NODE KEY constraint: node(1) with label `L` is missing "
         "property `p`"},
        {{PV(true), PV(false), PV(true)},
         CK::node_key(),
         "constraint error: existing data violates NODE KEY constraint: node(0) and node(2) share label `L` "
         "with property `p`"},
        {{PV(PV::List{}), PV(PV::List{})}, CK::node_key(), "ok"},
    };
    // Each case builds its own graph, so ids start at 0 again and the name "c" is free.
    for (const Case& c : cases) {
        Fixture f = with_values(c.values);
        const auto r = f.g.create_node_constraint("c", "L", "p", c.kind);
        EXPECT_EQ(error_of(r), c.message) << constraint_kind_message_name(c.kind);
        // A refused constraint must leave nothing registered.
        EXPECT_EQ(f.g.constraints().size(), r ? 1u : 0u);
        EXPECT_TRUE(f.g.interner().lookup("p"));
    }
}

TEST(NodeConstraints, UniqueGetsABackingIndexThatTheDropRemoves) {
    Graph g;
    const NodeId n = *g.create_node(Labels{"L"}, {{"p", PV(1)}});
    // Clearing the change state here, and again before the drop, ties each schema_changed check to
    // the constraint call just before it.
    g.clear_dirty_sets();
    ASSERT_TRUE(g.create_node_constraint("c", "L", "p", CK::unique()));
    EXPECT_TRUE(g.schema_changed());
    // The backing index is named after the constraint, with "__constraint_" in front, and can be
    // looked up like an ordinary index.
    const PropertyIndex* backing = g.property_indexes().find_by_name("__constraint_c");
    ASSERT_NE(backing, nullptr);
    // The node was created before the constraint, so finding it shows that the new index was
    // filled from existing data.
    EXPECT_EQ(*g.index_seek("L", "p", PV(1)), std::vector<NodeId>{n});
    EXPECT_EQ(g.constraints().constraints()[0].name, "c");

    g.clear_dirty_sets();
    ASSERT_TRUE(g.drop_constraint("c"));
    EXPECT_TRUE(g.schema_changed());
    EXPECT_TRUE(g.constraints().empty());
    EXPECT_EQ(g.property_indexes().find_by_name("__constraint_c"), nullptr);
    // Dropping a name that is gone is an error, not a silent success.
    EXPECT_EQ(error_of(g.drop_constraint("c")), "constraint error: constraint 'c' not found");

    // With an index already on (L, p) no backing index is made, and the drop leaves the indexes alone.
    ASSERT_TRUE(g.create_index("mine", "L", "p"));
    // The count stays at one because the existing index already covers the pair.
    ASSERT_TRUE(g.create_node_constraint("c", "L", "p", CK::unique()));
    EXPECT_EQ(g.property_indexes().size(), 1u);
    ASSERT_TRUE(g.drop_constraint("c"));
    EXPECT_NE(g.property_indexes().find_by_name("mine"), nullptr);
    // Other kinds make no index.
    ASSERT_TRUE(g.create_node_constraint("k", "L", "p", CK::node_key()));
    // The one index counted here is still "mine".
    EXPECT_EQ(g.property_indexes().size(), 1u);
}

// A new constraint is checked against the registered ones before the data is scanned. The name
// must be free across nodes and edges together; the combination of side, label, first property and
// kind must be free as well, and for type constraints the type is part of the kind.
TEST(NodeConstraints, RegistrationCollisions) {
    Graph g;
    ASSERT_TRUE(g.create_node(Labels{"Person"}, {{"email", PV("a")}, {"phone", PV(1)}}));
    const std::vector<std::string> keys = {"email", "phone"};
    ASSERT_TRUE(g.create_composite_constraint("both", "Person", keys, CK::unique(), false));
    // Collides with "both", whose first key is also email. The data would have allowed it, since
    // there is only one node.
    EXPECT_EQ(error_of(g.create_node_constraint("email", "Person", "email", CK::unique())),
              "constraint error: a unique constraint already exists for that label/property combination");
    // "both" belongs to a node constraint, yet it blocks the name for an edge constraint too.
    EXPECT_EQ(error_of(g.create_edge_constraint("both", "R", "w", CK::exists())),
              "constraint error: constraint 'both' already exists");
    ASSERT_TRUE(g.create_node_constraint("t", "Person", "email", CK::property_type(T::String)));
    EXPECT_EQ(
        error_of(g.create_node_constraint("t2", "Person", "email", CK::property_type(T::String))),
        "constraint error: a type (STRING) constraint already exists for that label/property combination");
    // Another type, the same key on edges, or another kind is no collision (this one fails on the data).
    EXPECT_EQ(error_of(g.create_node_constraint("t3", "Person", "email", CK::property_type(T::Integer))),
              "constraint error: existing data violates type constraint: node(0) with label `Person` has "
              "property `email` of incompatible type (expected INTEGER)");
    ASSERT_TRUE(g.create_edge_constraint("e", "Person", "email", CK::unique()));
    ASSERT_TRUE(g.create_node_constraint("x", "Person", "email", CK::exists()));
    // The literal is split after \x1f because a hex escape takes in every hex digit that follows,
    // and "b" is one.
    EXPECT_EQ(error_of(g.create_node_constraint("bad", "Person",
                                                std::string("a\x1f"
                                                            "b"),
                                                CK::exists())),
              "constraint error: property names may not contain the reserved separator");
}

TEST(EdgeConstraints, CompactEdgesHaveNoPropertiesAndMessagesNameEdges) {
    Graph g;
    const NodeId a = *g.create_node(Labels{}, {});
    // The three self-loops get ids 0, 1 and 2: w is the integer 1 on the first, missing on the
    // second and the float 1.0 on the third.
    ASSERT_TRUE(g.create_edge(a, a, "R", {{"w", PV(1)}}));
    ASSERT_TRUE(g.create_edge(a, a, "R", {}));  // edge 1: compact
    ASSERT_TRUE(g.create_edge(a, a, "R", {{"w", PV(1.0)}}));
    struct Case {
        CK kind;
        std::string message;
    };
    // One data set breaks every kind in its own way. Edge 1 fails exists and key for want of `w`,
    // but unique and the type checks pass over it. Edges 0 and 2 collide because 1 equals 1.0,
    // while INTEGER rejects edge 2 and FLOAT rejects edge 0.
    const Case cases[] = {
        {CK::exists(),
         "constraint error: existing data violates existence constraint: edge(1) with type `R` is missing "
         "property `w`"},
        {CK::node_key(),
         "constraint error: existing data violates relationship KEY constraint: edge(1) with type `R` is "
         "missing property `w`"},
        {CK::unique(),
         "constraint error: existing data violates unique constraint: edge(0) and edge(2) both have type `R` "
         "with property `w` = same value"},
        {CK::property_type(T::Integer),
         "constraint error: existing data violates type constraint: edge(2) with type `R` has property `w` "
         "of "
         "incompatible type (expected INTEGER)"},
        {CK::property_type(T::Float),
         "constraint error: existing data violates type constraint: edge(0) with type `R` has property `w` "
         "of "
         "incompatible type (expected FLOAT)"},
    };
    // All cases share one graph and the name "c". That works only because each is refused; one
    // success would turn the next message into a name collision.
    for (const Case& c : cases)
        EXPECT_EQ(error_of(g.create_edge_constraint("c", "R", "w", c.kind)), c.message);

    // With edges 1 and 2 gone, the integer on edge 0 is the only `w` left. The edge added next has
    // no properties, which neither a unique nor a type constraint minds.
    ASSERT_TRUE(g.delete_edge(1));
    ASSERT_TRUE(g.delete_edge(2));
    ASSERT_TRUE(g.create_edge(a, a, "R", {}));
    ASSERT_TRUE(g.create_edge_constraint("u", "R", "w", CK::unique()));
    ASSERT_TRUE(g.create_edge_constraint("t", "R", "w", CK::property_type(T::Integer)));
    EXPECT_TRUE(g.property_indexes().empty());  // edge constraints get no backing index
    EXPECT_TRUE(g.constraints().find("u")->on_edges);
}

// A composite constraint compares the whole tuple of values. KEY demands every part, whereas
// UNIQUE ignores an element whose tuple is incomplete.
TEST(CompositeConstraints, ChecksTuplesAndRefusesBadShapes) {
    const std::vector<std::string> ab = {"a", "b"};
    {
        Graph g;
        ASSERT_TRUE(g.create_node(Labels{"L"}, {{"a", PV(1)}, {"b", PV("x")}}));
        ASSERT_TRUE(g.create_node(Labels{"L"}, {{"a", PV(1)}}));
        EXPECT_EQ(error_of(g.create_composite_constraint("k", "L", ab, CK::node_key(), false)),
                  "constraint error: existing data violates composite KEY constraint: node(1) with `L` is "
                  "missing one of the key properties (a, b)");
        // Accepted although both nodes have a = 1, because node 1 has no `b` and so has no
        // complete tuple to compare.
        ASSERT_TRUE(g.create_composite_constraint("u", "L", ab, CK::unique(), false));
        const Constraint* c = g.constraints().find("u");
        ASSERT_NE(c, nullptr);
        // The first property is held in key and the others follow in further_keys, in the order
        // given.
        EXPECT_EQ(c->key, *g.interner().lookup("a"));
        EXPECT_EQ(c->further_keys, std::vector<InternId>{*g.interner().lookup("b")});
        EXPECT_TRUE(g.property_indexes().empty());
        // The graph takes this node although its tuple (1.0, "x") equals that of node 0 and "u" is
        // registered: create_node does not enforce the constraint. The duplicate is what the (b,
        // a) attempt below finds.
        ASSERT_TRUE(g.create_node(Labels{"L"}, {{"a", PV(1.0)}, {"b", PV("x")}}));
        // The first keys are the same: a collision, whatever the further keys.
        EXPECT_EQ(error_of(g.create_composite_constraint("u2", "L", std::vector<std::string>{"a", "b", "c"},
                                                         CK::unique(), false)),
                  "constraint error: a unique constraint already exists for that label/property combination");
        // Starting with `b` gives a different first key, so this one gets past the collision check
        // and fails on the data instead.
        EXPECT_EQ(error_of(g.create_composite_constraint("u3", "L", std::vector<std::string>{"b", "a"},
                                                         CK::unique(), false)),
                  "constraint error: existing data violates composite constraint: node(0) and node(2) share "
                  "`L` with the same (b, a) tuple");
    }
    {
        Graph g;
        const NodeId n = *g.create_node(Labels{}, {});
        ASSERT_TRUE(g.create_edge(n, n, "R", {{"a", PV(true)}, {"b", PV(-0.0)}}));
        ASSERT_TRUE(g.create_edge(n, n, "R", {}));  // compact: skipped
        ASSERT_TRUE(g.create_edge(n, n, "R", {{"a", PV(true)}, {"b", PV(0.0)}}));
        // Edges 0 and 2 differ only in the sign of zero, which is enough to make their tuples
        // distinct. Edge 1 has no properties and is not reported as missing a key, unlike the
        // incomplete node in the block above.
        ASSERT_TRUE(g.create_composite_constraint("k", "R", ab, CK::node_key(), true));
        // Edge 3 repeats the tuple of edge 2 exactly, so the next attempt names 2 and 3 and leaves
        // out edge 0 with its -0.0. Composite messages say "relationship" where the
        // single-property ones say "edge".
        ASSERT_TRUE(g.create_edge(n, n, "R", {{"a", PV(true)}, {"b", PV(0.0)}}));
        EXPECT_EQ(error_of(g.create_composite_constraint("k2", "R", std::vector<std::string>{"b", "a"},
                                                         CK::node_key(), true)),
                  "constraint error: existing data violates composite constraint: relationship(2) and "
                  "relationship(3) share `R` with the same (b, a) tuple");
    }
    Graph g;
    struct Case {
        std::vector<std::string> keys;
        CK kind;
        std::string message;
    };
    // These are refused for their shape alone, as the graph is empty and holds no data to violate
    // anything.
    const Case bad[] = {
        {{"a"}, CK::unique(), "constraint error: composite constraints need at least two properties"},
        {ab, CK::exists(), "constraint error: composite constraints support only UNIQUE and KEY"},
        {ab, CK::property_type(T::String),
         "constraint error: composite constraints support only UNIQUE and KEY"},
    };
    for (const Case& c : bad) {
        EXPECT_EQ(error_of(g.create_composite_constraint("c", "Fresh", c.keys, c.kind, false)), c.message);
    }
    EXPECT_FALSE(g.interner().lookup("Fresh"));  // refused before anything was interned
    // A refused request must not mark the schema as changed either.
    EXPECT_FALSE(g.schema_changed());
}

}  // namespace
}  // namespace pelmanor

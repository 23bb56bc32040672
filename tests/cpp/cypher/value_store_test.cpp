// Stored property values to runtime values and back, and nodes and relationships read from the graph.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/graph/graph.h"
#include "cypher/value/value_equality.h"
#include "cypher/value/value_store.h"
#include "cypher/value/value_text.h"
#include "value_test_util.h"

namespace pelmanor {
namespace {

using namespace test;
using PV = PropertyValue;

// Checks the mapping between stored property values and runtime values in both directions, and
// then the values built from graph records. Reading accepts every stored kind in the table, while
// storing can refuse: property_from_value gives no result for graph elements or for nesting beyond
// the limit. Temporal values travel as strings with a prefix for their kind, and points appear at
// runtime as maps, so much of the file is about when a string or map is taken for more than it
// looks.
TEST(ValueStore, StoredKindsReadAsRuntimeValues) {
    PV::Map inner;
    inner.emplace("b", PV(1));
    inner.emplace("a", PV("x"));
    // Stored date_time and duration numbers read as plain integers, not as temporal values. The
    // crs of a point follows from its srid alone, so a Point2D with 9157 still says cartesian-3d.
    // Vector elements widen from float to double: 0.5 and 0.25 are exact, while 0.1f shows its
    // rounding as 0.10000000149011612.
    const std::vector<std::pair<PV, std::string>> cases = {
        {PV(), "Null"},
        {PV(true), "Bool(true)"},
        {PV(-7), "Integer(-7)"},
        {PV(2.5), "Float(2.5)"},
        {PV("text"), R"(String("text"))"},
        {PV(PV::Bytes{1, 2}), "Bytes([1, 2])"},
        {PV(PV::List{PV(1), PV()}), "List([Integer(1), Null])"},
        {PV(inner), R"(Map({"a": String("x"), "b": Integer(1)}))"},
        {PV::date_time(1234), "Integer(1234)"},
        {PV::duration(-5), "Integer(-5)"},
        {PV(Point2D{1.0, 2.0, 4326}), R"(Map({"crs": String("wgs-84"), "srid": Integer(4326), "x": Float(1.0), "y": Float(2.0)}))"},
        {PV(Point3D{1.0, 2.0, 3.0, 7203}),
         R"(Map({"crs": String("cartesian"), "srid": Integer(7203), "x": Float(1.0), "y": Float(2.0), "z": Float(3.0)}))"},
        {PV(Point3D{0, 0, 0, 4979}), R"(Map({"crs": String("wgs-84-3d"), "srid": Integer(4979), "x": Float(0.0), "y": Float(0.0), "z": Float(0.0)}))"},
        {PV(Point2D{0, 0, 9157}), R"(Map({"crs": String("cartesian-3d"), "srid": Integer(9157), "x": Float(0.0), "y": Float(0.0)}))"},
        {PV(PV::Vector{0.5f, 0.25f}), "List([Float(0.5), Float(0.25)])"},
        {PV(PV::Vector{0.1f}), "List([Float(0.10000000149011612)])"},
    };
    for (const auto& [p, debug] : cases) EXPECT_EQ(value_fmt_debug(value_from_property(p)), debug) << p.fmt_debug();
}

TEST(ValueStore, MalformedTemporalTextsStayStrings) {
    // A text becomes temporal only with an exact prefix and a body that parses. These fail on a
    // day that does not exist, a missing colon, upper case, a bare prefix and an empty body, and
    // each has to come back unchanged, since user strings may look like this.
    for (const char* text : {"__cypher_date:2024-02-30", "__cypher_date2024-01-01", "__CYPHER_DATE:2024-01-01",
                             "__cypher_", "__cypher_duration:", "plain"}) {
        Value v = value_from_property(PV(text));
        ASSERT_TRUE(v.is(ValueKind::String)) << text;
        EXPECT_EQ(v.as_string(), text);
    }
}

TEST(ValueStore, TemporalValuesRoundTrip) {
    constexpr std::uint64_t kH = 3'600'000'000'000ULL;
    // Picks the edges of the written form: a negative year, a year of six digits, an offset of
    // -19800 seconds, which is -05:30, half a second in nanoseconds, the same kind with and
    // without a zone name, a duration of mixed signs and one that is all zero.
    const std::vector<Value> cases = {
        date_of(2024, 2, 29),
        date_of(-5, 1, 1),
        date_of(123456, 7, 8),
        Value::local_time(CypherLocalTime{13 * kH + 1}),
        Value::time(CypherTime{23 * kH, -19800}),
        Value::local_date_time(CypherLocalDateTime{CivilDate{1999, 12, 31}, 5 * kH + 500'000'000, 0}),
        Value::date_time(CypherDateTime{CivilDate{2024, 3, 1}, 10 * kH, 3600, "Europe/Paris"}),
        Value::date_time(CypherDateTime{CivilDate{2024, 3, 1}, 10 * kH, -3600, std::nullopt}),
        Value::duration(CypherDuration{14, -3, -90, -500'000'000}),
        Value::duration(CypherDuration{}),
    };
    for (const auto& v : cases) {
        auto p = property_from_value(v);
        ASSERT_TRUE(p) << value_fmt_debug(v);
        ASSERT_EQ(p->kind(), PropertyKind::String);
        // The prefix is the only thing that tells the stored string's kind, so it must match the
        // kind of the value it came from.
        EXPECT_TRUE(p->as_string().starts_with(std::string(temporal_store_prefix(v.kind()))));
        Value back = value_from_property(*p);
        // Kind and debug text are checked beside equality, so the trip has to keep the written
        // detail as well.
        EXPECT_EQ(back.kind(), v.kind()) << p->as_string();
        EXPECT_TRUE(value_equals_full(back, v)) << p->as_string();
        EXPECT_EQ(value_fmt_debug(back), value_fmt_debug(v));
    }
    // Other written forms the temporal parsers accept are recognised too.
    EXPECT_EQ(value_fmt_debug(value_from_property(PV("__cypher_date:2024-W01-1"))),
              value_fmt_debug(date_of(2024, 1, 1)));
}

TEST(ValueStore, RuntimeValuesStore) {
    // A map is stored as a point when x and y are floats and srid is an integer that fits: integer
    // coordinates or a key such as name keep it a Map. A third dimension needs a float z; with an
    // integer z the result is a Point2D, without z and height. The crs is not stored, as reading
    // derives it again from the srid. In temporal texts zero seconds are left out, and a duration
    // of 14 months is written P1Y2M.
    const std::vector<std::pair<Value, std::string>> cases = {
        {N(), "Null"},
        {B(false), "Bool(false)"},
        {I(3), "Int(3)"},
        {F(0.5), "Float(0.5)"},
        {S("s"), R"(String("s"))"},
        {Value::bytes({9}), "Bytes([9])"},
        {L({}), "List([])"},
        {M({}), "Map({})"},
        {L({I(1), L({S("a")})}), R"(List([Int(1), List([String("a")])]))"},
        {M({{"x", F(1.0)}, {"y", F(2.0)}, {"srid", I(4326)}, {"crs", S("wgs-84")}}),
         "Point2D { x: 1.0, y: 2.0, srid: 4326 }"},
        {M({{"x", I(1)}, {"y", I(2)}, {"srid", I(4326)}}), R"(Map({"srid": Int(4326), "x": Int(1), "y": Int(2)}))"},
        {M({{"x", F(1.0)}, {"y", F(2.0)}, {"srid", I(4326)}, {"name", S("a")}}),
         R"(Map({"name": String("a"), "srid": Int(4326), "x": Float(1.0), "y": Float(2.0)}))"},
        {M({{"x", F(1.0)}, {"y", F(2.0)}, {"z", F(3.0)}, {"srid", I(4979)}}),
         "Point3D { x: 1.0, y: 2.0, z: 3.0, srid: 4979 }"},
        {M({{"x", F(1.0)}, {"y", F(2.0)}, {"z", I(3)}, {"srid", I(7203)}, {"height", I(1)}}),
         "Point2D { x: 1.0, y: 2.0, srid: 7203 }"},
        // An srid that does not fit 32 bits keeps the map a map instead of wrapping around.
        {M({{"x", F(1.0)}, {"y", F(2.0)}, {"srid", I(-1)}}), R"(Map({"srid": Int(-1), "x": Float(1.0), "y": Float(2.0)}))"},
        {M({{"x", F(1.0)}, {"y", F(2.0)}, {"srid", I(4294967296)}}),
         R"(Map({"srid": Int(4294967296), "x": Float(1.0), "y": Float(2.0)}))"},
        {date_of(2024, 1, 31), R"(String("__cypher_date:2024-01-31"))"},
        {Value::local_time(CypherLocalTime{1'000'000'000}), R"(String("__cypher_localtime:00:00:01"))"},
        {Value::time(CypherTime{0, 3600}), R"(String("__cypher_time:00:00+01:00"))"},
        {Value::local_date_time(CypherLocalDateTime{CivilDate{2024, 1, 1}, 0, 0}),
         R"(String("__cypher_localdatetime:2024-01-01T00:00"))"},
        {Value::date_time(CypherDateTime{CivilDate{2024, 1, 1}, 0, 0, "UTC"}),
         R"(String("__cypher_datetime:2024-01-01T00:00Z[UTC]"))"},
        {Value::duration(CypherDuration{14, 0, 0, 0}), R"(String("__cypher_duration:P1Y2M"))"},
    };
    for (const auto& [v, debug] : cases) {
        auto p = property_from_value(v);
        ASSERT_TRUE(p) << value_fmt_debug(v);
        // This is the debug form of the stored type, which prints Int where the runtime form
        // prints Integer.
        EXPECT_EQ(p->fmt_debug(), debug);
    }
}

TEST(ValueStore, GraphElementsCannotBeStored) {
    // References, full elements and paths are all refused. One of them at any depth refuses the
    // whole container; it is neither dropped nor replaced by null.
    const std::vector<Value> cases = {
        Value::node(NodeValue{1, {}, {}}),
        Value::edge(EdgeValue{1, "T", 1, 2, {}}),
        Value::node_ref(1),
        Value::edge_ref(1, 0, 1, 2),
        Value::path(PathValue{}),
        L({I(1), Value::node_ref(1)}),
        M({{"a", I(1)}, {"p", Value::path(PathValue{})}}),
        L({L({M({{"deep", Value::node_ref(2)}})})}),
    };
    for (const auto& v : cases) EXPECT_FALSE(property_from_value(v)) << value_fmt_debug(v);
}

TEST(ValueStore, NestingBeyondTheStoreLimitCannotBeStored) {
    // Wraps the integer from the inside out, a list first and then maps and lists in turn, so that
    // both count toward the limit: nested(3) is [{"k": [1]}].
    const auto nested = [](int depth) {
        Value v = I(1);
        for (int i = 0; i < depth; ++i) {
            if (i % 2 == 0) {
                Value::List l;
                l.push_back(std::move(v));
                v = Value::list(std::move(l));
            } else {
                ValueMap m;
                m.insert("k", std::move(v));
                v = Value::map(std::move(m));
            }
        }
        return v;
    };
    auto ok = property_from_value(nested(kMaxValueDepth));
    ASSERT_TRUE(ok);
    // The depth counts containers and not the integer inside, so exactly kMaxValueDepth wrappings
    // still fit and one more does not.
    EXPECT_EQ(ok->depth(), kMaxValueDepth);
    EXPECT_FALSE(property_from_value(nested(kMaxValueDepth + 1)));
    EXPECT_FALSE(property_from_value(nested(1000)));
}

TEST(ValueStore, RoundTripsOfStorableKinds) {
    // The last map passes through a stored Point2D on the way. It comes back whole only because
    // its crs is the one that srid 7203 yields. The bytes 0 and 255 cover both ends of the range.
    const std::vector<Value> cases = {
        N(), B(true), I(-3), F(-0.25), S("é"), Value::bytes({0, 255}), L({I(1), N(), L({F(1.5)})}),
        M({{"a", L({})}, {"b", M({{"c", S("d")}})}}),
        M({{"crs", S("cartesian")}, {"srid", I(7203)}, {"x", F(1.0)}, {"y", F(2.0)}}),
    };
    for (const auto& v : cases) {
        auto p = property_from_value(v);
        ASSERT_TRUE(p);
        EXPECT_EQ(value_fmt_debug(value_from_property(*p)), value_fmt_debug(v));
    }
}

TEST(ValueStore, NodesAndEdgesFromRecords) {
    Graph g;
    PV::Map props;
    props.emplace("name", PV("n"));
    props.emplace("age", PV(3));
    const std::vector<std::string> labels = {"Person", "Admin"};
    const NodeId a = *g.create_node(labels, props);
    const NodeId b = *g.create_node({}, {});
    PV::Map eprops;
    eprops.emplace("w", PV(0.5));
    const EdgeId e = *g.create_edge(a, b, "KNOWS", eprops);

    Value node = node_value_from_record(g, **g.node(a));
    // Labels keep the order they were given in, while properties print by key: age comes before
    // name although name was added first.
    EXPECT_EQ(display_value(node), fmt::format("(id={}:Person:Admin {{age: 3, name: \"n\"}})", a));
    Value edge = edge_value_from_record(g, **g.edge(e));
    EXPECT_EQ(display_value(edge), fmt::format("[id={}:KNOWS {}->{} {{w: 0.5}}]", e, a, b));

    NamedEntriesCursor cursor((*g.node(a))->properties, g);
    std::vector<std::string> seen;
    while (auto entry = cursor.named_entries_next()) seen.push_back(entry->first + "=" + display_value(entry->second));
    // Sorted first, so the check does not depend on the order in which the cursor hands out
    // entries.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"age=3", "name=\"n\""}));
}

}  // namespace
}  // namespace pelmanor

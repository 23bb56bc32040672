// The text form of every kind of runtime value.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cypher/value/value_text.h"
#include "value_test_util.h"

namespace pelmanor {
namespace {

using namespace test;

// Pins the exact text that display_value gives for scalars, containers, graph elements and
// temporal values, mostly through tables of value and expected string. Two neighbouring functions
// are checked against it: float_plain_text, which drops the ".0" of whole numbers, and
// value_to_string, which leaves top-level text unquoted. Unlike the debug form, the display text
// omits most kind names, so failing rows of the value tables also print the debug form.
constexpr std::uint64_t kSec = 1'000'000'000ULL;

Value local_time(std::uint64_t nanos) { return Value::local_time(CypherLocalTime{nanos}); }
// The parts are passed on unchanged, so a case can give them different signs or leave them above
// their usual range, such as 14 months.
Value duration(std::int64_t months, std::int64_t days, std::int64_t seconds, std::int32_t nanos = 0) {
    return Value::duration(CypherDuration{months, days, seconds, nanos});
}

TEST(ValueDisplay, ScalarsAndContainers) {
    // Text is quoted but inner quotes are not escaped, so a"b becomes "a"b". Map entries come out
    // in key order rather than in the order given, and bytes become upper-case hex without
    // separators: 10 and 255 give 0AFF.
    const std::vector<std::pair<Value, std::string>> cases = {
        {N(), "null"},
        {B(true), "true"},
        {B(false), "false"},
        {I(-42), "-42"},
        {I(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {S("a\"b"), "\"a\"b\""},
        {L({I(1), S("a"), N(), F(2.0)}), "[1, \"a\", null, 2.0]"},
        {L({}), "[]"},
        {M({{"b", I(1)}, {"a", S("x")}}), "{a: \"x\", b: 1}"},
        {M({}), "{}"},
        {L({L({}), M({{"k", L({N()})}})}), "[[], {k: [null]}]"},
        {Value::bytes({10, 255}), "0AFF"},
        {Value::bytes({}), ""},
    };
    for (const auto& [v, text] : cases) EXPECT_EQ(display_value(v), text) << value_fmt_debug(v);
}

TEST(ValueDisplay, Floats) {
    // Floats never use an exponent, however large or small. Whole numbers are written out in full,
    // so 1e23 shows the exact value of the nearest double, while fractions use short digits that
    // still identify the number. The sign of negative zero is kept.
    const std::vector<std::pair<double, std::string>> cases = {
        {3.0, "3.0"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {1e23, "99999999999999991611392.0"},
        {0.1, "0.1"},
        {1.5e-7, "0.00000015"},
        {-2.5, "-2.5"},
        {1.0 / 3.0, "0.3333333333333333"},
        {1e16, "10000000000000000.0"},
        {123456.789, "123456.789"},
        {std::nan(""), "NaN"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {5e-324, "0." + std::string(323, '0') + "5"},
    };
    for (const auto& [d, text] : cases) EXPECT_EQ(display_value(F(d)), text) << d;
    // The largest double has 309 digits before the point, and the ".0" brings the length to 311.
    EXPECT_EQ(display_value(F(std::numeric_limits<double>::max())).size(), 311u);
    EXPECT_EQ(float_plain_text(1.0), "1");
    EXPECT_EQ(float_plain_text(-0.0), "-0");
    EXPECT_EQ(float_plain_text(1e20), "100000000000000000000");
    EXPECT_EQ(float_plain_text(2.5), "2.5");
}

TEST(ValueDisplay, GraphElements) {
    PropertyValue::Map props;
    props.emplace("age", PropertyValue(31));
    // A point is displayed like a map with its fields in key order, and srid 4326 also yields the
    // crs name "wgs-84".
    props.emplace("pt", PropertyValue(Point2D{1.0, 2.0, 4326}));
    EXPECT_EQ(display_value(Value::node(NodeValue{3, {"Person", "Admin"}, {{"age", PropertyValue(31)}}})),
              "(id=3:Person:Admin {age: 31})");
    EXPECT_EQ(display_value(Value::node(NodeValue{3, {}, props})),
              "(id=3 {age: 31, pt: {crs: \"wgs-84\", srid: 4326, x: 1.0, y: 2.0}})");
    EXPECT_EQ(display_value(Value::node(NodeValue{5, {}, {}})), "(id=5)");
    EXPECT_EQ(display_value(Value::edge(EdgeValue{7, "KNOWS", 1, 2, {}})), "[id=7:KNOWS 1->2]");
    EXPECT_EQ(display_value(Value::edge(EdgeValue{7, "KNOWS", 1, 2, {{"w", PropertyValue(0.5)}}})),
              "[id=7:KNOWS 1->2 {w: 0.5}]");
    EXPECT_EQ(display_value(Value::node_ref(5)), "(id=5)");
    // A reference holds only the number of its type, so the text falls back to etype#4 where a
    // full relationship prints its name.
    EXPECT_EQ(display_value(Value::edge_ref(7, 4, 1, 2)), "[id=7:etype#4 1->2]");

    // Nodes and edges are interleaved by position, giving node 1, edge 7, node 2. The dashes
    // belong to the edge and not to the nodes.
    PathValue two{{Value::node_ref(1), Value::node_ref(2)}, {Value::edge_ref(7, 4, 1, 2)}};
    EXPECT_EQ(display_value(Value::path(two)), "<(id=1)-[id=7:etype#4 1->2]-(id=2)>");
    EXPECT_EQ(display_value(Value::path(PathValue{{Value::node_ref(1)}, {}})), "<(id=1)>");
    // Missing edges and their dashes are left out.
    PathValue short_edges{{Value::node_ref(1), Value::node_ref(2), Value::node_ref(3)}, {Value::edge_ref(7, 4, 1, 2)}};
    // Three nodes with one edge leave the second gap empty, so nodes 2 and 3 stand directly side
    // by side.
    EXPECT_EQ(display_value(Value::path(short_edges)), "<(id=1)-[id=7:etype#4 1->2]-(id=2)(id=3)>");
}

TEST(ValueDisplay, Temporal) {
    // One cycle is 400 years, so 2000 with 3 cycles prints as +3200. Seconds appear only when they
    // or the fraction are not zero, and trailing zeros of a fraction are dropped. An offset of
    // -19800 seconds is -05:30. In durations months fold into years, but hours never fold into
    // days: 90000 seconds is PT25H. Seconds and nanoseconds combine, so -1 and -500000000 give
    // -1.5S.
    const std::vector<std::pair<Value, std::string>> cases = {
        {date_of(2024, 2, 29), "2024-02-29"},
        {date_of(2000, 1, 1, 3), "+3200-01-01"},  // a year carried by cycles is written with its sign
        {date_of(12345, 1, 1), "+12345-01-01"},
        {date_of(-5, 1, 1), "-0005-01-01"},
        {date_of(5, 3, 9), "0005-03-09"},
        {local_time(12 * 3600 * kSec), "12:00"},
        {local_time(9 * 3600 * kSec + 5 * 60 * kSec), "09:05"},
        {local_time(12 * 3600 * kSec + 30 * kSec), "12:00:30"},
        {local_time(123'000'000), "00:00:00.123"},
        {local_time(12 * 3600 * kSec + kSec / 2), "12:00:00.5"},
        {local_time(12 * 3600 * kSec + kSec + 1), "12:00:01.000000001"},
        {Value::time(CypherTime{12 * 3600 * kSec, 3600}), "12:00+01:00"},
        {Value::time(CypherTime{12 * 3600 * kSec, -19800}), "12:00-05:30"},
        {Value::time(CypherTime{12 * 3600 * kSec, 30}), "12:00+00:00:30"},
        {Value::time(CypherTime{0, 0}), "00:00Z"},
        {Value::local_date_time(CypherLocalDateTime{CivilDate{2024, 3, 1}, 10 * 3600 * kSec + 15 * 60 * kSec, 0}),
         "2024-03-01T10:15"},
        {Value::date_time(CypherDateTime{CivilDate{2024, 3, 1}, 10 * 3600 * kSec + 15 * 60 * kSec, 3600, "Europe/Paris"}),
         "2024-03-01T10:15+01:00[Europe/Paris]"},
        {Value::date_time(CypherDateTime{CivilDate{2024, 3, 1}, 0, 0, std::nullopt}), "2024-03-01T00:00Z"},
        {duration(0, 0, 0), "PT0S"},
        {duration(14, 0, 0), "P1Y2M"},
        {duration(-14, 0, 0), "P-1Y-2M"},
        {duration(0, 3, 0), "P3D"},
        {duration(0, 0, 90'000), "PT25H"},
        {duration(0, 0, 3'661), "PT1H1M1S"},
        {duration(0, 0, -90), "PT-1M-30S"},
        {duration(0, 0, 0, 500'000'000), "PT0.5S"},
        {duration(12, 0, 0), "P1Y"},
        {duration(1, -2, -1, -500'000'000), "P1M-2DT-1.5S"},
    };
    for (const auto& [v, text] : cases) EXPECT_EQ(display_value(v), text) << value_fmt_debug(v);
}

TEST(ValueDisplay, ValueToString) {
    EXPECT_EQ(value_to_string(S("abc")), "abc");
    EXPECT_EQ(value_to_string(I(5)), "5");
    // Only text at the top level loses its quotes. Inside a list it goes through the normal
    // display form and keeps them.
    EXPECT_EQ(value_to_string(L({S("a")})), "[\"a\"]");
    EXPECT_EQ(values_to_strings({S("a"), F(1.0), N()}), (std::vector<std::string>{"a", "1.0", "null"}));
}

}  // namespace
}  // namespace pelmanor

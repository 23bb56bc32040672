// Three-valued equality of the query language and two-valued structural equality.

#include <gtest/gtest.h>

#include <cmath>

#include "cypher/value/value_equality.h"
#include "value_test_util.h"

namespace pelmanor {
namespace {

using namespace test;

// Compares two notions of equality over similar pairs of values. values_equal may answer null when
// a null hides the result, while value_equals_full and value_equals always give a plain yes or no
// and treat null as equal to null. Both notions equate integers with floats of the same value,
// match nodes and relationships by id even when one side is a bare reference, and keep NaN unequal
// to itself. Pairs are tried in both orders, so an asymmetric rule fails.
const Value kNaN = F(std::nan(""));

// Answer of values_equal as text: "null", "true" or "false".
std::string three(const Value& a, const Value& b) {
    Value r = values_equal(a, b);
    // Null has to be ruled out first, because only a non-null answer can be read as a boolean.
    if (r.is_null()) return "null";
    return r.as_bool() ? "true" : "false";
}

TEST(ValueEquality, ThreeValued) {
    struct Case {
        Value a, b;
        const char* answer;
    };
    // A definite difference outweighs an unknown one: [1, null] against [2, null] is false, while
    // [null] against [null] is null. The position of the null does not matter, so the comparison
    // cannot stop at the first null element. Differing lengths or map keys give false even when a
    // value is null.
    const std::vector<Case> cases = {
        {N(), N(), "null"},
        {I(1), N(), "null"},
        {N(), L({}), "null"},
        {L({N()}), L({N()}), "null"},
        {L({I(1), N()}), L({I(2), N()}), "false"},
        {L({N(), I(1)}), L({N(), I(2)}), "false"},
        {I(1), F(1.0), "true"},
        {kNaN, kNaN, "false"},
        {L({kNaN}), L({kNaN}), "false"},
        {L({I(1)}), L({I(1), I(2)}), "false"},
        {M({{"a", I(1)}, {"b", N()}}), M({{"a", I(1)}, {"b", I(2)}}), "null"},
        {M({{"a", I(1)}}), M({{"b", I(1)}}), "false"},
        {M({{"a", N()}}), M({{"b", I(1)}}), "false"},
        {M({}), M({}), "true"},
        {L({}), L({}), "true"},
        {L({}), S(""), "false"},
        {M({}), L({}), "false"},
        {L({L({I(1), N()})}), L({L({I(1), N()})}), "null"},
        {L({L({I(1)}), N()}), L({L({I(2)}), N()}), "false"},
        {S("a"), S("a"), "true"},
        {B(true), I(1), "false"},
        {Value::node(NodeValue{5, {"A"}, {}}), Value::node_ref(5), "true"},
        {Value::edge_ref(5, 1, 1, 2), Value::edge(EdgeValue{5, "T", 3, 4, {}}), "true"},
        {Value::node_ref(5), Value::edge_ref(5, 0, 0, 0), "false"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(three(c.a, c.b), c.answer) << value_fmt_debug(c.a) << " = " << value_fmt_debug(c.b);
        EXPECT_EQ(three(c.b, c.a), c.answer) << value_fmt_debug(c.b) << " = " << value_fmt_debug(c.a);
    }
}

TEST(ValueEquality, Structural) {
    // One hour in nanoseconds, the unit of the time-of-day fields below.
    const std::uint64_t h = 3'600'000'000'000ULL;
    struct Case {
        Value a, b;
        bool equal;
    };
    // The integer 9007199254740993 is 2^53 + 1 and rounds to 2^53 as a double, so it equals that
    // float. Year 2000 plus one cycle is year 2400. Date-times compare as instants: 12:00 at
    // +01:00 equals 11:00 at zero, whatever the zone name. Times shift by their offset without
    // wrapping, so 23:00 at -01:00 becomes 24:00 and differs from 00:00. A billion nanoseconds
    // equal one second, but a month is not 30 days.
    const std::vector<Case> cases = {
        {N(), N(), true},
        {N(), I(0), false},
        {I(1), F(1.0), true},
        {I(1), S("1"), false},
        {B(true), I(1), false},
        {kNaN, kNaN, false},
        {L({kNaN}), L({kNaN}), false},
        {F(0.0), F(-0.0), true},
        {I(9'007'199'254'740'993), F(9'007'199'254'740'992.0), true},
        {L({I(1), L({I(2), N()})}), L({F(1.0), L({I(2), N()})}), true},
        {L({I(1), I(2)}), L({I(2), I(1)}), false},
        {L({}), L({}), true},
        {M({{"a", I(1)}, {"b", I(2)}}), M({{"b", F(2.0)}, {"a", I(1)}}), true},
        {M({{"a", I(1)}}), M({{"a", I(1)}, {"b", N()}}), false},
        {Value::node(NodeValue{5, {"A"}, {{"p", PropertyValue(1)}}}), Value::node_ref(5), true},
        {Value::node_ref(5), Value::node_ref(6), false},
        {Value::node(NodeValue{5, {}, {}}), Value::edge(EdgeValue{5, "T", 1, 2, {}}), false},
        {Value::path(PathValue{{Value::node_ref(1), Value::node_ref(2)}, {Value::edge_ref(3, 0, 1, 2)}}),
         Value::path(PathValue{{Value::node(NodeValue{1, {}, {}}), Value::node_ref(2)},
                               {Value::edge(EdgeValue{3, "T", 1, 2, {}})}}),
         true},
        {Value::path(PathValue{{Value::node_ref(1)}, {}}), Value::path(PathValue{{Value::node_ref(2)}, {}}), false},
        {Value::bytes({1, 2}), Value::bytes({1, 2}), true},
        {Value::bytes({1, 2}), Value::bytes({1}), false},
        {date_of(2000, 1, 1, 1), date_of(2400, 1, 1), true},
        {date_of(2000, 1, 1), Value::local_date_time(CypherLocalDateTime{CivilDate{2000, 1, 1}, 0, 0}), false},
        {Value::date_time(CypherDateTime{CivilDate{2024, 1, 1}, 12 * h, 3600, "Europe/Paris"}),
         Value::date_time(CypherDateTime{CivilDate{2024, 1, 1}, 11 * h, 0, std::nullopt}), true},
        {Value::time(CypherTime{23 * h, -3600}), Value::time(CypherTime{0, 0}), false},
        {Value::time(CypherTime{10 * h, 3600}), Value::time(CypherTime{9 * h, 0}), true},
        {Value::duration(CypherDuration{0, 0, 1, 0}), Value::duration(CypherDuration{0, 0, 0, 1'000'000'000}), true},
        {Value::duration(CypherDuration{1, 0, 0, 0}), Value::duration(CypherDuration{0, 30, 0, 0}), false},
        {Value::local_time(CypherLocalTime{5}), Value::local_time(CypherLocalTime{5}), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(value_equals_full(c.a, c.b), c.equal) << value_fmt_debug(c.a) << " vs " << value_fmt_debug(c.b);
        EXPECT_EQ(value_equals_full(c.b, c.a), c.equal) << value_fmt_debug(c.b) << " vs " << value_fmt_debug(c.a);
        // Both structural functions must agree on the whole table, so a rule changed in one has to
        // be changed in the other.
        EXPECT_EQ(value_equals(c.a, c.b), c.equal);
        EXPECT_EQ(value_equals(c.b, c.a), c.equal);
    }
}

}  // namespace
}  // namespace pelmanor

// Type predicates and Cypher type names.

#include <gtest/gtest.h>

#include "cypher/value/value_type.h"
#include "value_test_util.h"

namespace pelmanor {
namespace {

using namespace test;

// Checks two views of the same values. The first test maps a value to the one name
// cypher_type_name reports for it. The second hands value_is_type a value, a type as query text
// and a not-null flag, and compares the yes or no answer. The two views need not agree: an empty
// byte value is named BYTEARRAY, yet the predicate for that text answers false. The last two
// checks exercise strip_not_null_suffix by itself, on plain text.
TEST(ValueType, CypherTypeNames) {
    // The POINT and MAP rows differ by one entry: the same x, y and srid count as a point with crs
    // present and as an ordinary map without it.
    const std::vector<std::pair<Value, std::string_view>> cases = {
        {N(), "NULL"},
        {M({{"x", F(1)}, {"y", F(2)}, {"srid", I(7203)}, {"crs", S("cartesian")}}), "POINT"},
        {M({{"x", F(1)}, {"y", F(2)}, {"srid", I(7203)}}), "MAP"},
        {Value::node_ref(1), "NODE"},
        {Value::edge_ref(1, 1, 1, 1), "RELATIONSHIP"},
        {Value::bytes({}), "BYTEARRAY"},
        {Value::local_time(CypherLocalTime{}), "LOCAL TIME"},
        {Value::time(CypherTime{}), "ZONED TIME"},
        {Value::local_date_time(CypherLocalDateTime{}), "LOCAL DATETIME"},
        {Value::date_time(CypherDateTime{}), "ZONED DATETIME"},
        {Value::duration(CypherDuration{}), "DURATION"},
    };
    for (const auto& [v, n] : cases) EXPECT_EQ(cypher_type_name(v), n) << value_fmt_debug(v);
}

TEST(ValueType, Predicates) {
    // Two rows share this value: it is a POINT and not a MAP, so the two types exclude each other.
    const Value point = M({{"x", F(1)}, {"y", F(2)}, {"srid", I(7203)}, {"crs", S("cartesian")}});
    struct Case {
        Value v;
        const char* type;
        // With this set, a null answers false; without it, a null matches even a type name that
        // does not exist.
        bool not_null;
        bool answer;
    };
    // List rows test the elements: [1, 'a'] is no LIST<INTEGER>, while an empty list fits
    // LIST<STRING>, and a null element passes even when the element type says NOT NULL.
    const std::vector<Case> cases = {
        {N(), "INTEGER", false, true},
        {N(), "INTEGER", true, false},
        {N(), "NOTHING", false, true},
        {N(), "NO SUCH TYPE", false, true},
        {I(1), "int", false, true},
        {I(1), "INTEGER", false, true},
        {I(1), "signed \t  integer", false, true},
        {I(1), "signed\xc2\xa0integer", false, true},  // no-break space counts as white space
        {I(1), "FLOAT", false, false},
        {I(1), "NUMBER", false, false},
        {I(1), "ANY", false, true},
        {I(1), "NULL", false, false},
        {F(1), "float", false, true},
        {S("s"), "varchar", false, true},
        {B(true), "bool", false, true},
        {L({I(1), I(2)}), "LIST<INTEGER>", false, true},
        {L({I(1), S("a")}), "LIST<INTEGER>", false, false},
        {L({I(1), N()}), "LIST<INTEGER NOT NULL>", false, true},
        {L({L({I(1)}), L({I(2)})}), "LIST<LIST<INTEGER>>", false, true},
        {L({L({I(1)}), L({S("x")})}), "LIST<LIST<INTEGER>>", false, false},
        {L({}), "LIST<STRING>", false, true},
        {L({S("a")}), "ARRAY < string >", false, true},
        {L({S("a")}), "list<>", false, true},
        {S("x"), "LIST<ANY>", false, false},
        {point, "MAP", false, false},
        {point, "POINT", false, true},
        {M({{"x", F(1)}, {"y", F(2)}, {"srid", I(7203)}}), "MAP", false, true},
        {Value::edge_ref(1, 1, 1, 1), "EDGE", false, true},
        {Value::edge_ref(1, 1, 1, 1), "RELATIONSHIP", false, true},
        {Value::node(NodeValue{}), "VERTEX", false, true},
        {Value::path(PathValue{}), "PATH", false, true},
        {Value::bytes({}), "BYTEARRAY", false, false},
        {Value::time(CypherTime{}), "TIME", false, true},
        {Value::time(CypherTime{}), "zoned time", false, true},
        {Value::local_time(CypherLocalTime{}), "TIME", false, false},
        {Value::local_time(CypherLocalTime{}), "LOCAL TIME", false, true},
        {Value::date_time(CypherDateTime{}), "DATETIME", false, true},
        {Value::local_date_time(CypherLocalDateTime{}), "LOCAL DATETIME", false, true},
        {date_of(2024, 1, 1), "DATE", false, true},
        {Value::duration(CypherDuration{}), "DURATION", false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(value_is_type(c.v, c.type, c.not_null), c.answer) << value_fmt_debug(c.v) << " IS :: " << c.type;
    }
    // The suffix is removed repeatedly: the first pass leaves "INTEGER NOT NULL", the second
    // "INTEGER ", whose trailing space stays.
    EXPECT_EQ(strip_not_null_suffix("INTEGER NOT NULLNOT NULL"), "INTEGER ");
    EXPECT_EQ(strip_not_null_suffix("NOT NULL INTEGER"), "NOT NULL INTEGER");
}

}  // namespace
}  // namespace pelmanor

// Conversion, type-naming and control functions, called through the evaluator on parsed expressions.

#include <gtest/gtest.h>

#include "eval_test_util.h"

namespace pelmanor {
namespace {

using eval_test::EvalHarness;
using eval_test::run_cases;

// A string that does not parse gives null, while a value of a kind the function does not take,
// such as a list or map, is a type error. Letter case does not matter for booleans, but a leading
// space does: ' true' and ' 7' both give null.
TEST(FunctionsConversion, ScalarConversions) {
    EvalHarness h;
    // Strings in float form are accepted by toInteger and cut toward zero: '-4.9' gives -4 and
    // '1e3' gives 1000. Values outside the 64-bit range stop at its ends, so
    // '9223372036854775808', one above the maximum, gives 9223372036854775807; NaN gives 0.
    // toFloat overflows to infinity instead, as '1e400' shows. Expected strings carry their
    // quotes, which tells the text "1" of toString(1.0) from a number.
    run_cases(h, {
        {"toBoolean('TRUE')", "true"},
        {"toBoolean('False')", "false"},
        {"toBoolean(' true')", "null"},
        {"toBoolean('yes')", "null"},
        {"toBoolean(2)", "true"},
        {"toBoolean(0)", "false"},
        {"toBoolean(true)", "true"},
        {"toBoolean(null)", "null"},
        {"toBoolean(0.0)", "type error: cannot convert FLOAT to BOOLEAN"},
        {"toBoolean([1])", "type error: cannot convert LIST to BOOLEAN"},
        {"toInteger('42')", "42"},
        {"toInteger('+5')", "5"},
        {"toInteger('+-5')", "null"},
        {"toInteger('-')", "null"},
        {"toInteger('')", "null"},
        {"toInteger('4.9')", "4"},
        {"toInteger('-4.9')", "-4"},
        {"toInteger('1e3')", "1000"},
        {"toInteger('0x10')", "null"},
        {"toInteger(' 7')", "null"},
        {"toInteger('nan')", "0"},
        {"toInteger('9223372036854775808')", "9223372036854775807"},
        {"toInteger('-9223372036854775808')", "-9223372036854775808"},
        {"toInteger('-9223372036854775809')", "-9223372036854775808"},
        {"toInteger(true)", "1"},
        {"toInt(2.9)", "2"},
        {"toInteger(-2.9)", "-2"},
        {"toInteger(1e30)", "9223372036854775807"},
        {"toInteger(sqrt(-1))", "0"},
        {"toInteger({})", "type error: cannot convert MAP to INTEGER"},
        {"toFloat('1.5')", "1.5"},
        {"toFloat('.5')", "0.5"},
        {"toFloat('-INF')", "-inf"},
        {"toFloat('1e400')", "inf"},
        {"toFloat('nan(1)')", "null"},
        {"toFloat('abc')", "null"},
        {"toFloat(3)", "3.0"},
        {"toFloat(true)", "type error: cannot convert BOOLEAN to FLOAT"},
        {"toString(1.0)", "\"1\""},
        {"toString(2.5)", "\"2.5\""},
        {"toString(-0.0)", "\"-0\""},
        {"toString(1e21)", "\"1000000000000000000000\""},
        {"toString(0.0000001)", "\"0.0000001\""},
        {"toString(sqrt(-1))", "\"NaN\""},
        {"toString(42)", "\"42\""},
        {"toString(true)", "\"true\""},
        {"toString('x')", "\"x\""},
        {"toString([1])", "type error: cannot convert LIST to STRING"},
        {"toString({a: 1})", "type error: cannot convert MAP to STRING"},
    });
    // Bound as a variable before the cases that read d. The fields are months, days, seconds and
    // nanoseconds: 14 months print as 1Y2M, 3661 seconds as 1H1M1S, and the 500,000,000
    // nanoseconds add the .5.
    h.bind("d", Value::duration(CypherDuration{14, 3, 3661, 500'000'000}));
    run_cases(h, {{"toString(d)", "\"P1Y2M3DT1H1M1.5S\""}, {"toStringList([d])", "[\"P1Y2M3DT1H1M1.5S\"]"}});
}

// The OrNull forms turn the type error of the plain function into null, but a wrong argument count
// still fails. The list forms do the same per element, so the map in toIntegerList becomes null
// and its neighbours are still converted. Only the argument itself must be a list or null.
TEST(FunctionsConversion, OrNullAndListVariants) {
    EvalHarness h;
    run_cases(h, {
        {"toBooleanOrNull(0.0)", "null"},
        {"toBooleanOrNull('true')", "true"},
        {"toIntegerOrNull('x')", "null"},
        {"toIntegerOrNull('12')", "12"},
        {"toIntegerOrNull(1, 2)", "type error: tointegerornull() expected 1 arguments, got 2"},
        {"toFloatOrNull(true)", "null"},
        {"toStringOrNull([1])", "null"},
        {"toStringOrNull(null)", "null"},
        {"toIntegerList(['1', 2.7, true, {a: 1}, null])", "[1, 2, 1, null, null]"},
        {"toBooleanList([1.0])", "[null]"},
        {"toBooleanList(['true', 'no', 0, true, 'FALSE'])", "[true, null, false, true, false]"},
        {"toFloatList(['1', 2, true, 'x', 2.5])", "[1.0, 2.0, null, null, 2.5]"},
        {"toStringList([1, 1.5, 'a', [1], null, false])", "[\"1\", \"1.5\", \"a\", null, null, \"false\"]"},
        {"toStringList('a')", "type error: tostringlist() requires a LIST, got STRING"},
        {"toIntegerList(1)", "type error: tointegerlist() requires a LIST, got INTEGER"},
        {"toStringList(null)", "null"},
    });
}

// The element type in valueType comes from the first element that is not null, so [1, 'a'] is a
// list of INTEGER and [null, 'a', 1] one of STRING. A null among the elements drops the inner NOT
// NULL; with no other element to name, the type is NOTHING.
TEST(FunctionsConversion, TypeNamesAndControl) {
    EvalHarness h;
    // nullIf gives null only when the two are equal: 1 and 1.0 are, across kinds, but 1 and null
    // are not, so nullIf(1, null) keeps the 1.
    run_cases(h, {
        {"valueType(1)", "\"INTEGER NOT NULL\""},
        {"valueType([1, 'a'])", "\"LIST<INTEGER NOT NULL> NOT NULL\""},
        {"valueType([[1], [2]])", "\"LIST<LIST<INTEGER NOT NULL> NOT NULL> NOT NULL\""},
        {"valueType([null, [1]])", "\"LIST<LIST<INTEGER NOT NULL>> NOT NULL\""},
        {"valueType([1, null])", "\"LIST<INTEGER> NOT NULL\""},
        {"valueType([[1, null], [2]])", "\"LIST<LIST<INTEGER> NOT NULL> NOT NULL\""},
        {"valueType([null, 'a', 1])", "\"LIST<STRING> NOT NULL\""},
        {"valueType([])", "\"LIST<NOTHING> NOT NULL\""},
        {"valueType([null])", "\"LIST<NOTHING> NOT NULL\""},
        {"valueType(null)", "\"NULL\""},
        {"valueType({x: 1.0, y: 2.0, srid: 7203, crs: 'cartesian'})", "\"POINT NOT NULL\""},
        {"valueType({a: 1})", "\"MAP NOT NULL\""},
        {"typeName(null)", "\"NULL\""},
        {"typeName(1.5)", "\"FLOAT\""},
        {"typeName([])", "\"LIST\""},
        {"coalesce(null, null)", "null"},
        {"coalesce(null, 1, 2)", "1"},
        {"coalesce([1], null)", "[1]"},
        {"coalesce()", "type error: coalesce() requires at least one argument"},
        {"nullIf(1, 1.0)", "null"},
        {"nullIf(1, null)", "1"},
        {"nullIf(null, 1)", "null"},
        {"nullIf('a', 'b')", "\"a\""},
        {"nullIf([1, 2], [1, 2])", "null"},
        {"exists(null)", "false"},
        {"exists(1)", "true"},
        {"session_user()", "null"},
    });
}

}  // namespace
}  // namespace pelmanor

// Numeric and mathematical functions, called through the evaluator on parsed expressions.

#include <gtest/gtest.h>

#include <set>

#include "cypher/functions/builtin_dispatch.h"
#include "eval_test_util.h"

namespace pelmanor {
namespace {

using eval_test::EvalHarness;
using eval_test::run_cases;

// Integer input stays integer through abs, ceil and floor: ceil(1) is 1 but ceil(1.2) is 2.0.
// Results outside a function's domain are float values and not errors, as with NaN for sqrt(-1)
// and -inf for log(0).
TEST(FunctionsNumeric, SignsRoundingRootsAndLogarithms) {
    EvalHarness h;
    // abs of the lowest Integer has to fail, since 9223372036854775808 is one more than the type
    // can hold. sign() answers with an integer and gives 0 for both -0.0 and NaN. Aliases share
    // one message, so ceiling('a') complains about ceil().
    run_cases(h, {
        {"ABS(-3)", "3"},
        {"abs(-2.5)", "2.5"},
        {"abs(null)", "null"},
        {"abs('a')", "type error: abs() requires a numeric value"},
        {"abs(-9223372036854775807 - 1)", "type error: long overflow"},
        {"ceil(1)", "1"},
        {"ceil(1.2)", "2.0"},
        {"ceiling('a')", "type error: ceil() requires a numeric value"},
        {"floor(-1.5)", "-2.0"},
        {"floor(7)", "7"},
        {"floor(true)", "type error: floor() requires a numeric value"},
        {"sign(-5)", "-1"},
        {"sign(1.5)", "1"},
        {"sign(-0.0)", "0"},
        {"sign(sqrt(-1))", "0"},
        {"sign([1])", "type error: sign() requires a numeric value"},
        {"sqrt(16)", "4.0"},
        {"sqrt(-1)", "NaN"},
        {"sqrt('x')", "type error: sqrt() requires a numeric argument, got STRING"},
        {"exp(0)", "1.0"},
        {"log(0)", "-inf"},
        {"ln(-1)", "NaN"},
        {"ln('a')", "type error: log()/ln() requires a numeric argument, got STRING"},
        {"log('a')", "type error: log()/ln() requires a numeric argument, got STRING"},
        {"log10(1000)", "3.0"},
        {"log10(null)", "null"},
        {"isNaN(1)", "false"},
        {"isNaN(sqrt(-1))", "true"},
        {"isnan(null)", "null"},
        {"isnan('a')", "type error: isNaN() requires INTEGER or FLOAT, got STRING"},
    });
}

// Two-argument functions look at their arguments from left to right, and the first null or wrong
// type decides. atan2(null, 'a') is null, while atan2('a', null) is a type error; power() behaves
// the same way.
TEST(FunctionsNumeric, TrigonometryConstantsAndTwoArgumentFunctions) {
    EvalHarness h;
    // mod() takes the sign of the dividend, so mod(-7, 2) is -1. A zero divisor is an error
    // between integers but gives NaN once a float is involved. The last case needs care in C++,
    // where the lowest integer % -1 is undefined because the quotient overflows; the expected
    // answer is 0.
    run_cases(h, {
        {"e()", "2.718281828459045"},
        {"pi()", "3.141592653589793"},
        {"pi(1)", "type error: pi() expected 0 arguments, got 1"},
        {"degrees(pi())", "180.0"},
        {"radians(180)", "3.141592653589793"},
        {"haversin(0)", "0.0"},
        {"cos(0)", "1.0"},
        {"cot(null)", "null"},
        {"sin('a')", "type error: sin() requires a numeric argument, got STRING"},
        {"tanh([1])", "type error: tanh() requires a numeric argument, got LIST"},
        {"atan2(0, 1)", "0.0"},
        {"atan2(1, null)", "null"},
        {"atan2(null, 'a')", "null"},
        {"atan2('a', null)", "type error: atan2() requires numeric arguments, got STRING"},
        {"power(2, 10)", "1024.0"},
        {"power(null, 'a')", "null"},
        {"power('a', null)", "type error: power() requires numeric base"},
        {"power(2, 'a')", "type error: power() requires numeric exponent"},
        {"mod(-7, 2)", "-1"},
        {"mod(7.5, 2)", "1.5"},
        {"mod(7, 0)", "type error: mod() divisor cannot be zero"},
        {"mod(7.0, 0)", "NaN"},
        {"mod(null, 'a')", "null"},
        {"mod('a', 2)", "type error: mod() requires numeric arguments"},
        {"mod(-9223372036854775807 - 1, -1)", "0"},
    });
}

// The default mode sends halves away from zero, so 2.5 becomes 3.0 and -2.5 becomes -3.0. The
// signed cases tell the directed modes apart: for -1.25 at one digit, UP and FLOOR give -1.3, DOWN
// and CEILING give -1.2.
TEST(FunctionsNumeric, RoundingModes) {
    EvalHarness h;
    // A fractional precision is cut to an integer: round(1.5, 0.9) uses 0 digits and gives 2.0,
    // where 1 digit would give 1.5. A negative precision rounds left of the point, 12.0 to 10.0.
    // The mode name ignores case, and the error shows it upper-cased. A null argument wins over a
    // wrong type in another position.
    run_cases(h, {
        {"round(2.5)", "3.0"},
        {"round(-2.5)", "-3.0"},
        {"round(3)", "3"},
        {"round(3, 1)", "3.0"},
        {"round(2.5, 0, 'HALF_EVEN')", "2.0"},
        {"round(-2.5, 0, 'half_even')", "-2.0"},
        {"round(3.5, 0, 'HALF_EVEN')", "4.0"},
        {"round(2.5, 0, 'HALF_DOWN')", "2.0"},
        {"round(-2.5, 0, 'HALF_DOWN')", "-2.0"},
        {"round(2.6, 0, 'HALF_DOWN')", "3.0"},
        {"round(1.2345, 2)", "1.23"},
        {"round(12.0, -1)", "10.0"},
        {"round(1.25, 1, 'UP')", "1.3"},
        {"round(-1.25, 1, 'UP')", "-1.3"},
        {"round(-1.25, 1, 'DOWN')", "-1.2"},
        {"round(-1.25, 1, 'CEILING')", "-1.2"},
        {"round(-1.25, 1, 'FLOOR')", "-1.3"},
        {"round(1.5, 0.9)", "2.0"},
        {"round(1.5, 0, 'bankers')",
         "type error: Unknown rounding mode 'BANKERS'. Valid values are: CEILING, FLOOR, UP, DOWN, HALF_UP, "
         "HALF_DOWN, HALF_EVEN"},
        {"round(1.5, 'a')", "type error: round() precision must be numeric"},
        {"round(1.5, 0, 1)", "type error: round() mode must be a string, got INTEGER"},
        {"round(null, 'a')", "null"},
        {"round(1.5, null, 1)", "null"},
        {"round(1.5, 1, null)", "null"},
        {"round('a')", "type error: round() requires a numeric value"},
        {"round('a', 1)", "type error: round() requires a numeric value"},
        {"round(1, 2, 3, 4)", "type error: round() expected 1 to 3 arguments, got 4"},
    });
}

TEST(FunctionsNumeric, Generators) {
    EvalHarness h;
    // The range is half open: 0.0 may occur, 1.0 may not.
    EXPECT_EQ(h.text("rand() >= 0.0 AND rand() < 1.0"), "true");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        // This calls the dispatcher directly, without parsing an expression, to get at the raw
        // string.
        auto u = call_builtin_function("randomuuid", {});
        ASSERT_TRUE(u);
        const std::string& text = u->as_string();
        // A fatal check, because the lines below index up to position 23.
        ASSERT_EQ(text.size(), 36u);
        // Position 14 is the first digit of the third group (8 + 1 + 4 + 1), which holds the UUID
        // version; 4 means random.
        EXPECT_EQ(text[14], '4');
        // Position 19 opens the fourth group. Its two top bits are fixed to 10, which leaves the
        // digits 8, 9, a and b.
        EXPECT_NE(std::string_view("89ab").find(text[19]), std::string_view::npos) << text;
        for (std::size_t at : {8u, 13u, 18u, 23u}) EXPECT_EQ(text[at], '-');
        EXPECT_EQ(text.find_first_not_of("0123456789abcdef-"), std::string::npos) << text;
        // insert() reports false in second when the text was already in the set, so a repeat
        // within the 50 draws fails here.
        EXPECT_TRUE(seen.insert(text).second) << text;
    }
}

}  // namespace
}  // namespace pelmanor

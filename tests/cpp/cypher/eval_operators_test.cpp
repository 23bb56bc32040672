// Operator families of the evaluator: expression text in, value or exact error out.

#include <gtest/gtest.h>

#include "cypher/eval/binary_ops.h"
#include "eval_test_util.h"

namespace pelmanor {
namespace {

using eval_test::EvalHarness;
using eval_test::run_cases;

// Feeds expression text to the evaluator, one operator family at a time, and compares the printed
// value or the exact error. Most tests are tables handed to run_cases; checks that need only a
// kind or part of a message call eval directly. Several rules recur across the families: null
// usually propagates, a non-boolean value counts as true in logic, and mismatched kinds give
// either null or a type error depending on the operator. Names used in an expression are bound on
// the harness beforehand.
TEST(EvalArithmetic, IntegersFloatsNullsAndOverflow) {
    EvalHarness h;
    // Integer division cuts towards zero and the remainder takes the sign of the left side, so -7
    // / 2 is -3 and -7 % 2 is -1. The smallest integer is written as -9223372036854775807 - 1;
    // dividing it by -1 would give 2^63, which does not fit, and its remainder is refused as well.
    // One floating operand switches the sum to floating rules, where division by zero gives inf or
    // NaN and no error. A power of two integers is still floating.
    run_cases(h, {
        {"1 + 2", "3"},
        {"1 + 2.5", "3.5"},
        {"2.5 + 1", "3.5"},
        {"null + 1", "null"},
        {"1 + null", "null"},
        {"9223372036854775807 + 1", "type error: long overflow"},
        {"-9223372036854775807 - 1 - 1", "type error: long overflow"},
        {"4611686018427387904 * 2", "type error: long overflow"},
        {"9223372036854775807 + 1.0", "9223372036854775808.0"},
        {"7 - 10", "-3"},
        {"3 * -2", "-6"},
        {"7 / 2", "3"},
        {"-7 / 2", "-3"},
        {"-7 % 2", "-1"},
        {"7.5 % 2", "1.5"},
        {"-7.5 % 2", "-1.5"},
        {"5 / 0", "type error: division by zero"},
        {"5 % 0", "type error: modulo by zero"},
        {"5.0 / 0", "inf"},
        {"-5 / 0.0", "-inf"},
        {"0.0 / 0", "NaN"},
        {"5 % 0.0", "NaN"},
        {"(-9223372036854775807 - 1) / -1", "type error: integer division overflow"},
        {"(-9223372036854775807 - 1) % -1", "type error: integer modulo overflow"},
        {"2 ^ 3", "8.0"},
        {"2 ^ -1", "0.5"},
        {"'a' ^ 2", "type error: cannot exponentiate STRING"},
        {"2 ^ 'a'", "type error: cannot exponentiate by STRING"},
        {"null ^ 'a'", "null"},
        {"0.0 * -1", "-0.0"},
        {"-0.0 + 0.0", "0.0"},
        {"'a' - 1", "type error: numeric operation on STRING and INTEGER"},
        {"true * 2", "type error: numeric operation on BOOLEAN and INTEGER"},
        {"[1] / 2", "type error: numeric operation on LIST and INTEGER"},
        {"{a: 1} % 2", "type error: numeric operation on MAP and INTEGER"},
    });
}

TEST(EvalArithmetic, UnaryNegationAndNot) {
    EvalHarness h;
    // The smallest integer has no positive counterpart, so negating it overflows. NOT treats any
    // non-null value other than false as true, so NOT 5 is false, whereas minus refuses strings
    // and lists.
    run_cases(h, {
        {"-(3)", "-3"},
        {"-(-9223372036854775807 - 1)", "type error: long overflow"},
        {"-(2.5)", "-2.5"},
        {"-(0.0)", "-0.0"},
        {"-(0.0 / 0)", "NaN"},
        {"-null", "null"},
        {"-'a'", "type error: cannot negate STRING"},
        {"-[1]", "type error: cannot negate LIST"},
        {"NOT true", "false"},
        {"NOT false", "true"},
        {"NOT null", "null"},
        {"NOT 5", "false"},
        {"NOT 'x'", "false"},
    });
}

TEST(EvalAddition, StringsListsAndMixedKinds) {
    EvalHarness h;
    // A list on either side takes precedence over text: 's' + [1] prepends an element and does not
    // build a string. Joining two lists removes one level only, so [1] + [[2]] keeps the inner
    // list. A whole floating number loses its fraction inside text, so 'a' + 1.0 is a1. Null wins
    // over both strings and lists.
    run_cases(h, {
        {"'a' + 'b'", "\"ab\""},
        {"'a' + 1", "\"a1\""},
        {"1 + 'a'", "\"1a\""},
        {"'a' + 1.0", "\"a1\""},
        {"'a' + 2.5", "\"a2.5\""},
        {"'a' + 0.1", "\"a0.1\""},
        {"'a' + (0.0 / 0)", "\"aNaN\""},
        {"'a' + (1.0 / 0)", "\"ainf\""},
        {"true + 'x'", "\"truex\""},
        {"'x' + false", "\"xfalse\""},
        {"'a' + null", "null"},
        {"[1, 2] + 3", "[1, 2, 3]"},
        {"0 + [1, 2]", "[0, 1, 2]"},
        {"[1] + [2]", "[1, 2]"},
        {"[1] + [[2]]", "[1, [2]]"},
        {"{a: 1} + [1]", "[{a: 1}, 1]"},
        {"'s' + [1]", "[\"s\", 1]"},
        {"[1] + null", "null"},
        {"{a: 1} + 1", "type error: cannot add MAP and INTEGER"},
        {"true + 1", "type error: cannot add BOOLEAN and INTEGER"},
        {"'a' + {b: 1}", "type error: cannot add STRING and MAP"},
    });
}

TEST(EvalAddition, DurationsGoToTheTemporalLibrary) {
    EvalHarness h;
    h.bind("d", Value::duration(CypherDuration{1, 0, 0, 0}));
    // A duration is handled before the list and string rules, so [1] + d is an error and not a
    // longer list. Subtraction shares the wording of addition, which is why 'a' - d also says add.
    // Null still comes first.
    run_cases(h, {
        {"[1] + d", "type error: cannot add duration to LIST"},
        {"d + [1]", "type error: cannot add duration to LIST"},
        {"1 + d", "type error: cannot add duration to INTEGER"},
        {"'a' + d", "type error: cannot add duration to STRING"},
        {"'a' - d", "type error: cannot add duration to STRING"},
        {"d * 'x'", "type error: numeric operation on DURATION and STRING"},
        {"1 / d", "type error: numeric operation on INTEGER and DURATION"},
        {"d / 0", "type error: division by zero"},
        {"d + null", "null"},
    });
}

TEST(EvalConcatAndXor, Tables) {
    EvalHarness h;
    // Unlike +, this concatenation converts nothing: both sides must be strings or both lists. In
    // XOR a non-boolean counts as true, so 1 XOR true is false and 'x' XOR false is true.
    run_cases(h, {
        {"'a' || 'b'", "\"ab\""},
        {"[1] || [2, 3]", "[1, 2, 3]"},
        {"'a' || [1]", "type error: `||` requires two STRING or two LIST operands; got STRING and LIST"},
        {"1 || 2", "type error: `||` requires two STRING or two LIST operands; got INTEGER and INTEGER"},
        {"null || 'a'", "null"},
        {"true XOR false", "true"},
        {"true XOR true", "false"},
        {"null XOR true", "null"},
        {"1 XOR true", "false"},
        {"'x' XOR false", "true"},
    });
}

TEST(EvalLogic, ThreeValuedAndShortCircuit) {
    EvalHarness h;
    // False decides AND and true decides OR, even when the other side is null. When the left side
    // already decides, the right side is not evaluated, which the 1 / 0 cases make visible. Zero
    // counts as true here, so null OR 0 is true.
    run_cases(h, {
        {"null AND false", "false"},
        {"false AND null", "false"},
        {"null AND true", "null"},
        {"true AND true", "true"},
        {"false AND (1 / 0 = 1)", "false"},
        {"true AND (1 / 0 = 1)", "type error: division by zero"},
        {"true OR (1 / 0 = 1)", "true"},
        {"1 OR (1 / 0 = 1)", "true"},
        {"false OR (1 / 0 = 1)", "type error: division by zero"},
        {"null OR true", "true"},
        {"null OR false", "null"},
        {"false OR false", "false"},
        {"1 AND 'x'", "true"},
        {"0 AND false", "false"},
        {"null OR 0", "true"},
    });
}

// Lists compare element by element, and the first difference decides; if one list is a prefix of
// the other, the shorter is smaller. A null matters only if it is reached undecided: [1, null] <
// [1, 2] is null, but [2, null] > [1, 2] is settled by 2 against 1. NaN is unequal even to itself,
// and values of unrelated kinds compare as null under < but as false under =.
TEST(EvalComparison, OrderingEqualityAndChains) {
    EvalHarness h;
    // A chain means that each neighbouring pair must hold. So 1 = 1 = true is false, because the
    // second pair compares 1 with true; evaluating from the left would have compared true with
    // true. A false pair ends the chain, so 2 < 1 < (1 / 0) does not divide, while a null pair can
    // still be turned to false by a later one.
    run_cases(h, {
        {"1 < 2.5", "true"},
        {"2.5 <= 2", "false"},
        {"1 = 1.0", "true"},
        {"1 <> 1.0", "false"},
        {"1 < 'a'", "null"},
        {"'a' < 'b'", "true"},
        {"'B' < 'a'", "true"},
        {"false < true", "true"},
        {"null = null", "null"},
        {"1 = null", "null"},
        {"null < 1", "null"},
        {"(0.0 / 0) < 1", "false"},
        {"(0.0 / 0) >= (0.0 / 0)", "false"},
        {"(0.0 / 0) = (0.0 / 0)", "false"},
        {"(0.0 / 0) <> (0.0 / 0)", "true"},
        {"-0.0 = 0.0", "true"},
        {"-0.0 < 0.0", "false"},
        {"[1, 2] < [1, 3]", "true"},
        {"[1, 2] < [1, 2, 0]", "true"},
        {"[1, 2, 0] > [1, 2]", "true"},
        {"[1, null] < [1, 2]", "null"},
        {"[2, null] > [1, 2]", "true"},
        {"[1, 2] <= [1, 2]", "true"},
        {"[1, 2] < [1, 2]", "false"},
        {"[1] < 1", "null"},
        {"[1, null] <> [1, null]", "null"},
        {"[1] <> [1, 2]", "true"},
        {"[1, null] = [2, null]", "false"},
        {"[1] = 'a'", "false"},
        {"{a: 1} = {a: 1.0}", "true"},
        {"{a: 1, b: null} = {a: 1, b: 2}", "null"},
        {"1 < 2 < 3", "true"},
        {"1 < 3 < 2", "false"},
        {"1 < null < 0", "null"},
        {"3 < 2 < null", "false"},
        {"1 < 2 < (1 / 0)", "type error: division by zero"},
        {"2 < 1 < (1 / 0)", "false"},
        {"1 = 1 = true", "false"},
    });
}

TEST(EvalComparison, EntitiesCompareWithinTheirClass) {
    EvalHarness h;
    // A full node and a node reference belong to the same class, so they can be compared with each
    // other. Neither id was created in the graph.
    h.bind("n", Value::node(NodeValue{1, {}, {}}));
    h.bind("r", Value::node_ref(2));
    h.bind("b", Value::bytes({1, 2}));
    // This path has a single node and no relationships.
    h.bind("p", Value::path(PathValue{{Value::node_ref(1)}, {}}));
    run_cases(h, {
        {"n < 1", "null"},
        {"r < 'x'", "null"},
        {"n = r", "false"},
        {"n <> r", "true"},
    });
    // Only the kind of the result is checked. Entities of one class must be ordered somehow, but
    // the test leaves open which comes first.
    EXPECT_TRUE(h.eval("n < r")->is(ValueKind::Bool));
    EXPECT_TRUE(h.eval("p < b")->is(ValueKind::Bool));
    // Bytes and strings are unrelated kinds, so the ordering is null and not false.
    EXPECT_TRUE(h.eval("b < 'x'")->is_null());
}

TEST(EvalStringOps, PredicatesAndRegularExpressions) {
    EvalHarness h;
    // A regular expression has to match the whole string, so 'b' does not match 'abc'. In 'a|abc'
    // the second alternative must be tried against the full text as well. An operand that is not a
    // string gives null, with no type error.
    run_cases(h, {
        {"'abc' STARTS WITH 'ab'", "true"},
        {"'abc' STARTS WITH ''", "true"},
        {"'abc' STARTS WITH 'b'", "false"},
        {"'abc' ENDS WITH 'bc'", "true"},
        {"'abc' CONTAINS 'b'", "true"},
        {"'abc' CONTAINS 1", "null"},
        {"1 STARTS WITH 'x'", "null"},
        {"null CONTAINS 'a'", "null"},
        {"'abc' =~ 'b'", "false"},
        {"'abc' =~ '.b.'", "true"},
        {"'abc' =~ 'a|abc'", "true"},
        {"1 =~ 'x'", "null"},
        {"'x' =~ null", "null"},
    });
    auto bad = h.eval("'a' =~ '('");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().category(), CypherErrorCategory::Type);
    // The text after this prefix describes the particular regex failure, so only the start is
    // pinned.
    EXPECT_TRUE(bad.error().message().starts_with("invalid regex: ")) << bad.error().message();
    // A pattern that only compiles inside the anchoring group is still refused.
    auto unbalanced = h.eval("'axxx' =~ 'a)|(b'");
    ASSERT_FALSE(unbalanced);
    EXPECT_EQ(unbalanced.error().category(), CypherErrorCategory::Type);
    // The same pattern on the next row fails the same way: nothing was cached for it.
    auto again = h.eval("'b' =~ '('");
    ASSERT_FALSE(again);
    // The whole message has to match the first one, though the string being tested is different.
    EXPECT_EQ(again.error().message(), bad.error().message());
}

TEST(EvalMembership, InWithNulls) {
    EvalHarness h;
    // An empty list has nothing to match, so even null IN [] is false. Otherwise a found element
    // gives true, and a null in the list turns a miss into null. The right side is checked for
    // being a list even when the left side is null.
    run_cases(h, {
        {"null IN []", "false"},
        {"null IN [1]", "null"},
        {"2 IN [1, null]", "null"},
        {"1 IN [1, null]", "true"},
        {"1 IN [2, 3]", "false"},
        {"1 IN [1.0]", "true"},
        {"[1] IN [[1], [2]]", "true"},
        {"1 IN null", "null"},
        {"1 IN 'abc'", "type error: IN requires a list on the right side, got STRING"},
        {"null IN 'abc'", "type error: IN requires a list on the right side, got STRING"},
    });
}

// Negative positions count from the end, so -1 is the third of three elements and -4 falls outside
// and gives null. A string key on anything but a list or null is treated as property access, which
// explains the property message for 5['a'].
TEST(EvalLists, IndexAndSlice) {
    EvalHarness h;
    // Slice bounds are clamped to the list and the end is exclusive: [1..3] takes positions 1 and
    // 2, and -9 becomes 0. A start at or after the end gives an empty list. A null bound makes the
    // result null, but a bound of another non-integer kind acts as if it were left out, so [1.5..]
    // returns the whole list. The extreme 64-bit bounds must clamp in the same way.
    run_cases(h, {
        {"[1, 2, 3][0]", "1"},
        {"[1, 2, 3][-1]", "3"},
        {"[1, 2, 3][3]", "null"},
        {"[1, 2, 3][-4]", "null"},
        {"[1, 2, 3][-9223372036854775807 - 1]", "null"},
        {"[1, 2, 3]['a']", "type error: list indexing requires an integer"},
        {"[1, 2, 3][1.0]", "type error: list indexing type error"},
        {"[1, 2, 3][null]", "null"},
        {"null[0]", "null"},
        {"null['a']", "null"},
        {"{a: 1}['a']", "1"},
        {"{a: 1}['b']", "null"},
        {"{a: 1}[0]", "type error: list indexing type error"},
        {"'abc'[0]", "type error: list indexing type error"},
        {"5['a']",
         "type error: Type mismatch: expected a map, node, relationship, point or temporal value for property "
         "access, got INTEGER"},
        {"[1, 2, 3, 4][1..3]", "[2, 3]"},
        {"[1, 2, 3][-2..]", "[2, 3]"},
        {"[1, 2, 3][..-1]", "[1, 2]"},
        {"[1, 2, 3][2..1]", "[]"},
        {"[1, 2, 3][5..9]", "[]"},
        {"[1, 2, 3][-9..9]", "[1, 2, 3]"},
        {"[1, 2, 3][..-9]", "[]"},
        {"[1, 2, 3][0..null]", "null"},
        {"[1, 2, 3][null..]", "null"},
        {"[1, 2, 3][1.5..]", "[1, 2, 3]"},
        {"[1, 2, 3][..'x']", "[1, 2, 3]"},
        {"[1, 2, 3][(-9223372036854775807 - 1)..9223372036854775807]", "[1, 2, 3]"},
        {"null[1..2]", "null"},
        {"'abc'[0..1]", "type error: slice requires a list"},
    });
}

TEST(EvalCollections, CaseMapsAndNullTests) {
    EvalHarness h;
    h.bind("z", Value());
    h.bind("m", Value::map(ValueMap::from_entries({{"a", Value::integer(1)}, {"b", Value::integer(2)}})));
    // CASE with a subject compares by equality, so null does not match WHEN null, and branches
    // after the first match are not evaluated. In a map literal the last duplicate key wins.
    // Projections apply their items in order, so b: 3 overrides the b copied by .*, and a null
    // base still yields a map. An unbound name is null, but a missing parameter is an error.
    run_cases(h, {
        {"CASE 1 WHEN null THEN 'a' ELSE 'b' END", "\"b\""},
        {"CASE 1 WHEN 1.0 THEN 'a' ELSE 'b' END", "\"a\""},
        {"CASE null WHEN null THEN 'a' ELSE 'b' END", "\"b\""},
        {"CASE WHEN 1 THEN 'x' END", "\"x\""},
        {"CASE WHEN null THEN 'x' END", "null"},
        {"CASE WHEN false THEN 1 WHEN true THEN 2 WHEN 1 / 0 THEN 3 END", "2"},
        {"CASE 2 WHEN 1 THEN 1 / 0 WHEN 2 THEN 'two' END", "\"two\""},
        {"{b: 1, a: 2, b: 3}", "{a: 2, b: 3}"},
        {"{}", "{}"},
        {"[1, 'a', null, 2.0]", "[1, \"a\", null, 2.0]"},
        {"null IS NULL", "true"},
        {"[] IS NULL", "false"},
        {"null IS NOT NULL", "false"},
        {"z{.x, y: 1}", "{x: null, y: 1}"},
        {"z{.*}", "{}"},
        {"m{.a, .c, d: 4}", "{a: 1, c: null, d: 4}"},
        {"m{.*, b: 3}", "{a: 1, b: 3}"},
        {"$missing", "semantic error: Expected parameter(s): missing"},
        {"unbound_name", "null"},
    });
}

TEST(EvalOperators, ScalarTextForStringSums) {
    std::string out;
    // A number this large is easily printed with an exponent, but in string sums it has to appear
    // as plain digits.
    append_scalar_text(out, Value::floating(1e23));
    EXPECT_EQ(out.find('e'), std::string::npos) << out;
    // The function appends to its target, so the old text must be cleared before the next check.
    out.clear();
    append_scalar_text(out, Value::integer(-5));
    EXPECT_EQ(out, "-5");
}

}  // namespace
}  // namespace pelmanor

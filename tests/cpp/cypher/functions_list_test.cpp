// List functions, called through the evaluator on parsed expressions.

#include <gtest/gtest.h>

#include "eval_test_util.h"

namespace pelmanor {
namespace {

using eval_test::EvalHarness;
using eval_test::run_cases;

// size() and length() count the bytes of a string: 'héllo' gives 6 because é takes two bytes in
// UTF-8. A range includes both ends when the step lands on them, so range(0, 10, 3) stops at 9 and
// range(1, 1) is [1]. A step that points away from the end gives an empty list, but a step of 0 is
// an error.
TEST(FunctionsList, SizesEndsAndRanges) {
    EvalHarness h;
    // There is no literal for a byte string among these expressions, so the value is bound by
    // name; length(bytes) is its byte count.
    h.bind("bytes", Value::bytes({1, 2, 3, 4}));
    // The lowest Integer is written as -9223372036854775807 - 1 because its magnitude does not fit
    // as a positive literal. With a step of 9223372036854775807 from there, the values are the
    // minimum, -1 and 9223372036854775806; one more step would overflow, hence the size of 3. The
    // limit case counts both ends: 0 to 100000000 is 100000001 elements.
    run_cases(h, {
        {"size('héllo')", "6"},
        {"size([1, 2, 3])", "3"},
        {"length(bytes)", "4"},
        {"path_length(null)", "null"},
        {"size({a: 1})", "type error: size()/length() requires a string, list, or path, got MAP"},
        {"length(1)", "type error: size()/length() requires a string, list, or path, got INTEGER"},
        {"isEmpty('')", "true"},
        {"isEmpty([])", "true"},
        {"isEmpty({})", "true"},
        {"isEmpty([null])", "false"},
        {"isEmpty(null)", "null"},
        {"isEmpty(0)", "type error: isEmpty() requires STRING / LIST / MAP, got INTEGER"},
        {"head([])", "null"},
        {"head([1, 2])", "1"},
        {"last([])", "null"},
        {"last([1, [2]])", "[2]"},
        {"head(null)", "null"},
        {"head('a')", "type error: head() requires a list"},
        {"last(1)", "type error: last() requires a list"},
        {"tail([])", "[]"},
        {"tail([1])", "[]"},
        {"tail([1, 2, 3])", "[2, 3]"},
        {"tail({})", "type error: tail() requires a list"},
        {"range(0, 10, 3)", "[0, 3, 6, 9]"},
        {"range(5, 1)", "[]"},
        {"range(5, 1, -2)", "[5, 3, 1]"},
        {"range(1, 5, -1)", "[]"},
        {"range(1, 1)", "[1]"},
        {"range(-2, 2)", "[-2, -1, 0, 1, 2]"},
        {"range(0, 5, 0)", "type error: range() step cannot be zero"},
        {"range(null, 5)", "type error: range() requires integer arguments"},
        {"range(0, 5.0)", "type error: range() requires integer arguments"},
        {"range(0)", "type error: range() requires 2 or 3 arguments"},
        // Near the ends of the Integer range the sequence stops at its last representable value.
        {"range(9223372036854775806, 9223372036854775807, 5)", "[9223372036854775806]"},
        {"range(9223372036854775805, 9223372036854775807)",
         "[9223372036854775805, 9223372036854775806, 9223372036854775807]"},
        {"range(-9223372036854775807 - 1, -9223372036854775807, -1)", "[]"},
        {"range(-9223372036854775807, -9223372036854775807 - 1, -1)",
         "[-9223372036854775807, -9223372036854775808]"},
        {"size(range(-9223372036854775807 - 1, 9223372036854775807, 9223372036854775807))", "3"},
        {"range(0, 100000000)", "type error: range() would produce 100000001 elements, more than the limit of 10000000"},
    });
}

TEST(FunctionsList, Collections) {
    EvalHarness h;
    // Null counts as equal to null in coll.indexOf and coll.distinct. coll.insert clamps its
    // index, -5 to the front and 99 to the end, but coll.remove leaves the list alone for index -1
    // or 4. A count past the end removes up to the end, even at 9223372036854775807, where index
    // plus count would overflow. A count of 2.5 acts as if none were given and removes one
    // element. coll.flatten opens one level, so [3] survives inside [2, [3]].
    run_cases(h, {
        {"coll.sort([3, 'a', null, 1.5, [1]])", "[[1], \"a\", 1.5, 3, null]"},
        {"coll.sort([2, 1.0, 1, 0])", "[0, 1.0, 1, 2]"},
        {"coll.sort(null)", "null"},
        {"coll.sort('a')", "type error: coll.sort() requires a list, got STRING"},
        {"coll.min([null, 2, 1, 1.0])", "1"},
        {"coll.max([null, 2, 1, 2.0])", "2"},
        {"coll.max([null])", "null"},
        {"coll.min([])", "null"},
        {"coll.max('x')", "type error: coll.max() requires a list, got STRING"},
        {"COLL.MIN(1)", "type error: coll.min() requires a list, got INTEGER"},
        {"coll.flatten([1, [2, [3]], null, []])", "[1, 2, [3], null]"},
        {"coll.flatten({})", "type error: coll.flatten() requires a list, got MAP"},
        {"coll.indexOf([1, 2, null], null)", "2"},
        {"coll.indexOf([1.0], 1)", "0"},
        {"coll.indexOf([1], 5)", "-1"},
        {"coll.indexOf([[1, 2]], [1, 2.0])", "0"},
        {"coll.indexOf(null, 1)", "null"},
        {"coll.indexOf(1, 1)", "type error: coll.indexOf() requires a list, got INTEGER"},
        {"coll.distinct([1, 1.0, null, null, 'a', 'a'])", "[1, null, \"a\"]"},
        {"coll.distinct('a')", "type error: coll.distinct() requires a list, got STRING"},
        {"coll.insert([1, 2], -5, 0)", "[0, 1, 2]"},
        {"coll.insert([1, 2], 99, 0)", "[1, 2, 0]"},
        {"coll.insert([1, 2], 1, null)", "[1, null, 2]"},
        {"coll.insert(null, 1, 1)", "null"},
        {"coll.insert([1, 2], null, 0)", "type error: coll.insert() requires (list, integer, value)"},
        {"coll.insert('a', 0, 0)", "type error: coll.insert() requires (list, integer, value)"},
        {"coll.remove([1, 2, 3, 4], 1)", "[1, 3, 4]"},
        {"coll.remove([1, 2, 3, 4], 1, 2)", "[1, 4]"},
        {"coll.remove([1, 2, 3, 4], 1, 99)", "[1]"},
        {"coll.remove([1, 2, 3, 4], 1, -1)", "[1, 2, 3, 4]"},
        {"coll.remove([1, 2, 3, 4], 1, 2.5)", "[1, 3, 4]"},
        {"coll.remove([1, 2, 3, 4], -1)", "[1, 2, 3, 4]"},
        {"coll.remove([1, 2, 3, 4], 4)", "[1, 2, 3, 4]"},
        {"coll.remove([1, 2, 3, 4], 3, 9223372036854775807)", "[1, 2, 3]"},
        {"coll.remove(null, 'x')", "null"},
        {"coll.remove([1], 'x')", "type error: coll.remove() requires (list, integer [, integer])"},
        {"coll.remove([1])", "type error: coll.remove() requires (list, index [, count])"},
    });
}

}  // namespace
}  // namespace pelmanor

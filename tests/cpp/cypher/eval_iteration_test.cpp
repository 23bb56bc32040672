// List comprehensions, quantifiers and reduce, with nulls, early ends and shadowed variables.

#include <gtest/gtest.h>

#include "eval_test_util.h"

namespace pelmanor {
namespace {

using eval_test::EvalHarness;
using eval_test::run_cases;

// Runs list comprehensions, quantifiers and reduce as expression text and compares each printed
// value or error. The shared questions are how null elements and null lists propagate, when a loop
// may stop before the end, and which binding a name refers to inside and outside the loop.
// Division by zero serves as a marker: an expected plain value proves that the failing part was
// not evaluated.
TEST(EvalIteration, ListComprehensions) {
    EvalHarness h;
    // The filter keeps an element when its condition is true or a non-boolean value, so 0 passes,
    // while null and false are dropped. Over an empty list the body does not run, so 1 / 0 is
    // harmless there.
    run_cases(h, {
        {"[x IN [1, 2, 3] WHERE x > 1 | x * 10]", "[20, 30]"},
        {"[x IN [1, 2, 3] | x + 1]", "[2, 3, 4]"},
        {"[x IN [1, 2, 3] WHERE x <> 2]", "[1, 3]"},
        {"[x IN [1, null, 2] WHERE x]", "[1, 2]"},
        {"[x IN [true, false, null, 0] WHERE x]", "[true, 0]"},
        {"[x IN [] | 1 / 0]", "[]"},
        {"[x IN null | x]", "null"},
        {"[x IN 5 | x]", "type error: list comprehension requires a list, got INTEGER"},
        {"[x IN [1, 0] | 1 / x]", "type error: division by zero"},
        {"[x IN [[1, 2], [3]] | [y IN x | y * 2]]", "[[2, 4], [6]]"},
        {"[x IN [1, 2] | [x IN [10] | x]]", "[[10], [10]]"},
    });
}

TEST(EvalIteration, Quantifiers) {
    EvalHarness h;
    // A deciding element beats null: one false settles all, one true settles any, and a second
    // match settles single. Without one, a null condition makes the answer null, as in single over
    // [1, null], where the null might be a second match. The loop stops once decided, so any over
    // [1, 0] does not reach 1 / 0.
    run_cases(h, {
        {"all(x IN [] WHERE false)", "true"},
        {"any(x IN [] WHERE true)", "false"},
        {"none(x IN [] WHERE true)", "true"},
        {"single(x IN [] WHERE true)", "false"},
        {"all(x IN [1, 2] WHERE x > 0)", "true"},
        {"all(x IN [1, null] WHERE x > 0)", "null"},
        {"all(x IN [null, 0] WHERE x > 0)", "false"},
        {"any(x IN [null, 1] WHERE x > 0)", "true"},
        {"any(x IN [null, 0] WHERE x > 0)", "null"},
        {"none(x IN [null] WHERE x)", "null"},
        {"none(x IN [0, 1] WHERE x = 1)", "false"},
        {"single(x IN [1, 1] WHERE x = 1)", "false"},
        {"single(x IN [1, null] WHERE x = 1)", "null"},
        {"single(x IN [1, 2] WHERE x = 1)", "true"},
        {"single(x IN [1, 1, null] WHERE x = 1)", "false"},
        {"any(x IN [1, 0] WHERE 1 / x > 0)", "true"},
        {"all(x IN [0, 1] WHERE 1 / x > 0)", "type error: division by zero"},
        {"all(x IN [1, 0] WHERE x > 5 AND 1 / x > 0)", "false"},
        {"any(x IN 'abc' WHERE true)", "type error: quantifier expects a list, got STRING"},
        {"any(x IN null WHERE true)", "null"},
        {"all(x IN [1] WHERE 'yes')", "true"},
    });
}

TEST(EvalIteration, Reduce) {
    EvalHarness h;
    // In the shared-name case the first round computes 1 + 1 = 2, then the element 2 replaces that
    // result and 2 + 2 gives 4.
    run_cases(h, {
        {"reduce(s = 0, x IN [1, 2, 3] | s + x)", "6"},
        {"reduce(s = 'a', x IN [] | s + x)", "\"a\""},
        {"reduce(s = 0, x IN 'abc' | s)", "type error: reduce requires a list, got STRING"},
        {"reduce(s = 0, x IN null | s + x)", "null"},
        {"reduce(s = [], x IN [1, 2] | s + [x * 2])", "[2, 4]"},
        {"reduce(s = 0, x IN [1, null, 2] | s + x)", "null"},
        {"reduce(s = 9223372036854775807, x IN [1] | s + x)", "type error: long overflow"},
        // One name for the accumulator and the variable: both live in one cell, the element overwrites it.
        {"reduce(x = 0, x IN [1, 2] | x + x)", "4"},
    });
}

TEST(EvalIteration, ReduceCannotNestValuesWithoutBound) {
    EvalHarness h;
    std::string nested_list;
    // Each element adds one level of nesting, so 100,000 elements go far beyond the limit of 1000.
    for (int i = 0; i < 100'000; ++i) nested_list += i == 0 ? "0" : ", 0";
    auto r = h.eval("reduce(s = [], x IN [" + nested_list + "] | [s])");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "runtime error: reduce built a value nested more than 1000 levels deep");
    // Three rounds wrap the empty list three times, giving four pairs of brackets, yet the
    // outermost list holds just one element.
    EXPECT_EQ(h.text("size(reduce(s = [], x IN [1, 2, 3] | [s]))"), "1");
    EXPECT_EQ(h.text("reduce(s = [], x IN [1, 2, 3] | [s])"), "[[[[]]]]");
}

TEST(EvalIteration, VariableShadowsOnlyInside) {
    EvalHarness h;
    // The outer x stays visible where the loop uses another name, so 100 + 1 gives 101. Where the
    // loop reuses x, the value 100 must be back afterwards.
    h.bind("x", Value::integer(100));
    run_cases(h, {
        {"[x IN [1, 2] | x]", "[1, 2]"},
        {"[y IN [1, 2] | x + y]", "[101, 102]"},
        {"[[x IN [1, 2] | x], x]", "[[1, 2], 100]"},
        {"[reduce(x = 0, y IN [1, 2] | x + y), x]", "[3, 100]"},
        {"[any(x IN [1] WHERE x = 1), x]", "[true, 100]"},
    });
}

}  // namespace
}  // namespace pelmanor

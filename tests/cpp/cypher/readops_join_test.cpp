// Hash join and Cartesian product over hand-built plans.

#include <gtest/gtest.h>

#include "exec_test_util.h"

namespace pelmanor {
namespace {

using namespace exec_test;

// Builds small join plans by hand from literal lists and compares their rows, in result order,
// with expected text. unwind and rows_of turn list expressions into inputs, hash_join and product
// combine two of them, and a projection on top picks the columns that run prints. Nothing is
// sorted before the comparison, so the expected tables pin the output order as well as the
// matches.
Plan unwind(Plan input, std::string alias, std::string_view list) {
    return Plan(Plan::Unwind{std::move(alias), expr(list), false, PlanBox(std::move(input))});
}

// Keys pair up by position: lk[i] is evaluated on left rows and rk[i] on right rows, and a pair of
// rows joins when every position matches.
Plan hash_join(Plan left, Plan right, std::vector<std::string_view> lk, std::vector<std::string_view> rk) {
    std::vector<Expr> left_keys, right_keys;
    for (auto k : lk) left_keys.push_back(expr(k));
    for (auto k : rk) right_keys.push_back(expr(k));
    return Plan(Plan::HashJoin{std::move(left_keys), std::move(right_keys), PlanBox(std::move(left)),
                               PlanBox(std::move(right))});
}

Plan product(Plan left, Plan right) {
    return Plan(Plan::CartesianProduct{PlanBox(std::move(left)), PlanBox(std::move(right))});
}

// The empty row is a single row with nothing bound, so the list alone sets the row count: "[1, 2]"
// gives two rows and "[]" gives an empty side.
Plan rows_of(std::string alias, std::string_view list) {
    return unwind(Plan::empty_row(), std::move(alias), list);
}

TEST(ReadopsHashJoin, NullKeysNeverMatchAndIntegersMatchEqualFloats) {
    Graph g;
    struct Case {
        const char* left;
        const char* right;
        Strings rows;
    };
    // Output follows the right input: in the second case the left starts with 1 but the first row
    // is 'a', because the right list starts with it.
    const Case cases[] = {
        {"[1, 2, null]", "[null, 1.0, 3]", {"1 1.0"}},
        {"[1, 1.5, 'a']", "['a', 1.5, 1.0, 1]", {"\"a\" \"a\"", "1.5 1.5", "1 1.0", "1 1"}},
        {"[0.0/0.0]", "[0.0/0.0]", {}},  // NaN equals nothing
        {"[-0.0]", "[0]", {"-0.0 0"}},
        {"['1', true]", "[1, 1.0]", {}},  // kinds stay apart
        {"[[1, 2], {k: 1}]", "[{k: 1}, [1, 2]]", {"{k: 1} {k: 1}", "[1, 2] [1, 2]"}},
        {"[1, 2, 1]", "[1]", {"1 1", "1 1"}},  // every left row of a key, in left order
        {"[]", "[1]", {}},
        {"[1]", "[]", {}},
    };
    for (const Case& c : cases) {
        Plan p = project(hash_join(rows_of("a", c.left), rows_of("b", c.right), {"a"}, {"b"}), {item("a"), item("b")});
        EXPECT_EQ(run(p, g), c.rows) << c.left << " join " << c.right;
    }
}

TEST(ReadopsHashJoin, CompositeKeysOverlayAndErrors) {
    Graph g;
    // Two keys: a Null in either position keeps the row out.
    Plan two = project(hash_join(rows_of("a", "[[1, 'x'], [1, null], [2, 'y']]"),
                                 rows_of("b", "[[1, 'x'], [1, null], [2, 'z']]"), {"a[0]", "a[1]"},
                                 {"b[0]", "b[1]"}),
                       {item("a"), item("b")});
    EXPECT_EQ(run(two, g), (Strings{"[1, \"x\"] [1, \"x\"]"}));
    // A variable bound on both sides takes the right value unless it is Null there.
    Plan both = project(hash_join(unwind(rows_of("a", "[1, 2]"), "v", "['left']"),
                                  unwind(rows_of("b", "[1, 2]"), "v", "[CASE WHEN b = 1 THEN 'right' END]"), {"a"}, {"b"}),
                        {item("a"), item("v")});
    EXPECT_EQ(run(both, g), (Strings{"1 \"right\"", "2 \"left\""}));
    // With a = 0 the key 1 / a cannot be computed; the error ends the run instead of counting as a
    // Null key that matches nothing.
    Plan failing = project(hash_join(rows_of("a", "[0]"), rows_of("b", "[1]"), {"1 / a"}, {"b"}), {item("a")});
    EXPECT_EQ(run_error(failing, g), "type error: division by zero");
}

TEST(ReadopsCartesianProduct, PairsInLeftOrderAndEmptySides) {
    Graph g;
    build_fixture(g);
    Plan p = project(product(scan("a"), rows_of("x", "[1, 2]")), {item("a"), item("x")});
    EXPECT_EQ(run(p, g), (Strings{"n0 1", "n0 2", "n1 1", "n1 2", "n2 1", "n2 2", "n3 1", "n3 2"}));
    Plan empty_right = project(product(scan("a"), rows_of("x", "[]")), {item("a")});
    EXPECT_EQ(run(empty_right, g), Strings{});
    Plan empty_left = project(product(scan("a", "Missing"), scan("b")), {item("a")});
    EXPECT_EQ(run(empty_left, g), Strings{});
    // The overlay rule holds for products too: x = 1 gives v Null on the right, so 'left' stays,
    // and x = 2 gives 'right'. The CASE sits inside a list because unwinding a bare null yields no
    // row at all.
    Plan overlay = project(product(unwind(rows_of("a", "[0, 1]"), "v", "'left'"),
                                   unwind(rows_of("x", "[1, 2]"), "v", "[CASE WHEN x = 2 THEN 'right' END]")),
                           {item("a"), item("v")});
    EXPECT_EQ(run(overlay, g), (Strings{"0 \"left\"", "0 \"right\"", "1 \"left\"", "1 \"right\""}));
}

}  // namespace
}  // namespace pelmanor

// Column names of unnamed projection items, and deep copies of expressions.

#include <gtest/gtest.h>

#include "cypher/parser/ast_query.h"
#include "cypher/parser/parser.h"
#include "cypher/value/expr_display.h"

namespace pelmanor {
namespace {

// Parses short expressions and checks the text used as a column name when a projection item has
// none, then checks that cloned expressions share nothing with their source. The display text is
// lossy: parentheses vanish and several kinds of expression collapse to "expr". It therefore
// cannot prove that two trees are equal, and the copy test compares debug_string for that.
TEST(ValueExprDisplay, Texts) {
    // Dropping parentheses makes (a + b) * c and a + b * c read the same. Function names take
    // their canonical spelling, so toInt becomes toInteger, and a call without arguments prints as
    // rand(*). Whole floats lose their ".0". Parameters, maps, CASE, comprehensions, slices and
    // subqueries are among the forms that become "expr".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"x.name", "x.name"},
        {"-x", "-x"},
        {"NOT x.flag", "NOT x.flag"},
        {"(a + b) * c", "a + b * c"},
        {"a + b * c", "a + b * c"},
        {"'abc'", "\"abc\""},
        {"'a\"b\\\\c'", "\"a\"b\\c\""},
        {"1.0", "1"},
        {"2.5", "2.5"},
        {"0.1", "0.1"},
        {"1e20", "100000000000000000000"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"count(*)", "count(*)"},
        {"rand()", "rand(*)"},
        {"count(DISTINCT n)", "count(DISTINCT n)"},
        {"tolower(s)", "toLower(s)"},
        {"toInt(x)", "toInteger(x)"},
        {"typeName(x)", "valueType(x)"},
        {"apoc.text.join(l, ',')", "apoc.text.join(l, \",\")"},
        {"[1, 2]", "[1, 2]"},
        {"['a', null, true]", "[\"a\", null, true]"},
        {"[]", "[]"},
        {"x IN [1, 2]", "x IN [1, 2]"},
        {"list[0]", "list[0]"},
        {"1 < x <= 10", "1 < x <= 10"},
        {"a = b", "a = b"},
        {"a <> b", "a <> b"},
        {"x IS NULL", "x IS NULL"},
        {"x IS NOT NULL", "x IS NOT NULL"},
        {"s STARTS WITH 'a'", "s STARTS WITH \"a\""},
        {"s =~ 'a.*'", "s =~ \"a.*\""},
        {"a AND b OR c XOR d", "a AND b OR c XOR d"},
        {"a ^ b % c", "a ^ b % c"},
        {"a || b", "a || b"},
        {"$p", "expr"},
        {"{a: 1}", "expr"},
        {"CASE WHEN a THEN 1 END", "expr"},
        {"[x IN l | x]", "expr"},
        {"l[1..2]", "expr"},
        {"reduce(s = 0, x IN l | s + x)", "expr"},
        {"EXISTS { MATCH (n) }", "expr"},
        {"n {.a}", "expr"},
        {"x IS :: INTEGER", "expr"},
    };
    for (const auto& [text, display] : cases) {
        auto e = parse_expression(text);
        // A failed parse ends the test with the parser's message, because dereferencing the result
        // below needs an expression to be there.
        ASSERT_TRUE(e) << text << ": " << e.error().to_string();
        EXPECT_EQ(expr_display_text(*e), display) << text;
    }
}

TEST(ValueExprDisplay, CopiesAreIndependent) {
    auto e = parse_expression("f(a.b, [1, 2], CASE x WHEN 1 THEN 'y' END)");
    ASSERT_TRUE(e);
    Expr copy = expr_clone(*e);
    EXPECT_EQ(debug_string(copy), debug_string(*e));
    // One change lands in a list literal and one in a property key, both below the top call, so a
    // clone that copied only the outer node would alter the original too.
    copy.as<Expr::FunctionCall>()->args[1].as<Expr::ListLiteral>()->elements.push_back(Expr::integer(3));
    copy.as<Expr::FunctionCall>()->args[0].as<Expr::Property>()->key = "changed";
    EXPECT_EQ(expr_display_text(*e), "f(a.b, [1, 2], expr)");
    EXPECT_EQ(expr_display_text(copy), "f(a.changed, [1, 2, 3], expr)");

    std::vector<SortItem> items{SortItem{*e, false}};
    auto copies = clone_sort_items(items);
    // The source items are destroyed before the copies are read, so a copy that still pointed into
    // them could not give the right text.
    items.clear();
    ASSERT_EQ(copies.size(), 1u);
    // The sort direction must travel with the expression; false was set above and has to survive
    // the cloning.
    EXPECT_FALSE(copies[0].ascending);
    EXPECT_EQ(expr_display_text(copies[0].expr), "f(a.b, [1, 2], expr)");
}

}  // namespace
}  // namespace pelmanor

// The recognisers of string-set tests: the shapes they take, the strings they copy, and what they refuse.

#include <gtest/gtest.h>

#include "cypher/eval/string_list_filter.h"
#include "cypher/exec/query_state.h"
#include "cypher/parser/parser.h"

namespace pelmanor {
namespace {

// Parses Cypher expression text, hands it to a recogniser and compares the returned filter's
// values, variable and key with a table of expected results. The query parameters live outside the
// tests, so they are set before the table runs and cleared after it. A second test flattens an OR
// tree into its operands. Text that does not parse is reported as a failure and replaced by a null
// literal, so the caller still gets an expression.
Expr parse(std::string_view text) {
    auto e = parse_expression(text);
    EXPECT_TRUE(e.has_value()) << text;
    return e ? std::move(*e) : Expr(Literal::null());
}

using Strings = std::vector<std::string>;

TEST(StringListFilter, RecognisesTheThreeShapes) {
    QueryParameters params;
    params.emplace("s", Value::string("b"));
    params.emplace("i", Value::integer(3));
    // Must precede the matching: with s = "b", ['a', $s] gives {"a", "b"}, while the integer i and
    // the unset missing each refuse the whole list.
    set_query_parameters(std::move(params));
    struct Case {
        const char* text;
        StringListFilter (*match)(const Expr&);
        std::optional<Strings> values;  // none: not recognised
    };
    // An empty list is recognised and gives an empty set, which is not the same as std::nullopt.
    // Duplicates stay in written order.
    const std::vector<Case> cases = {
        {"n.k IN []", match_in_string_list, Strings{}},
        {"n.k IN ['a', $s]", match_in_string_list, Strings{"a", "b"}},
        {"n.k IN ['a', $i]", match_in_string_list, std::nullopt},
        {"n.k IN ['a', $missing]", match_in_string_list, std::nullopt},
        {"n.k IN ['a', 1]", match_in_string_list, std::nullopt},
        {"n.k.j IN ['a']", match_in_string_list, std::nullopt},
        {"NOT n.k IN ['a']", match_not_in_string_list, Strings{"a"}},
        {"NOT n.k = 'a'", match_not_in_string_list, std::nullopt},
        {"n.k IN ['a']", match_not_in_string_list, std::nullopt},
        {"n.k = 'a' OR n.k = 'b' OR n.k = 'a'", match_or_equals_string_list, Strings{"a", "b", "a"}},
        {"n.k = 'a' OR n.k = $s", match_or_equals_string_list, Strings{"a", "b"}},
        {"n.k = 'a' OR m.k = 'b'", match_or_equals_string_list, std::nullopt},
        {"n.k = 'a' OR n.j = 'b'", match_or_equals_string_list, std::nullopt},
        {"n.k = 'a'", match_or_equals_string_list, std::nullopt},
        {"n.k = 'a' OR 'b' = n.k", match_or_equals_string_list, std::nullopt},
        {"n.k = 'a' OR n.k < 'b'", match_or_equals_string_list, std::nullopt},
    };
    for (const Case& c : cases) {
        const Expr e = parse(c.text);
        const StringListFilter f = c.match(e);
        EXPECT_EQ(f.values, c.values) << c.text;
        // A refused filter has no values, so its variable and key are not compared.
        if (f.values) {
            EXPECT_EQ(f.variable, "n") << c.text;
            EXPECT_EQ(f.key, "k") << c.text;
        }
    }
    clear_query_parameters();
}

TEST(StringListFilter, CollectsOrOperandsLeftToRight) {
    const Expr e = parse("a OR (b OR c) OR d");
    std::vector<std::string> names;
    for (const Expr* operand : collect_or_operands(e)) names.push_back(operand->as<Expr::Variable>()->name);
    EXPECT_EQ(names, (Strings{"a", "b", "c", "d"}));
    // An AND is not split: the whole expression counts as one operand.
    EXPECT_EQ(collect_or_operands(parse("a AND b")).size(), 1u);
}

}  // namespace
}  // namespace pelmanor

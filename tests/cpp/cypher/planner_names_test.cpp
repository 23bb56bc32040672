// Name sets and the collectors of variable names, the key text of expressions, the names a plan binds,
// and the index catalog read from a graph.

#include <gtest/gtest.h>

#include <algorithm>

#include "core/graph/graph.h"
#include "cypher/parser/parser.h"
#include "cypher/planner/catalog.h"
#include "cypher/planner/names.h"
#include "cypher/planner/plan_vars.h"
#include "planner_test_util.h"

namespace pelmanor {
namespace {

// Sorting makes the result independent of the order in which the set yields its names, so expected
// lists compared with it must be written in sorted order too.
std::vector<std::string> sorted(const NameSet& set) {
    std::vector<std::string> out(set.begin(), set.end());
    std::sort(out.begin(), out.end());
    return out;
}

// Parses the text and collects its names into a fresh set. The parse check is an EXPECT because an
// ASSERT cannot be used in a function that returns a value; on a parse failure the result is an
// empty list, which would match the cases that expect no names, so that EXPECT is what reports the
// failure.
std::vector<std::string> expr_names(std::string_view text) {
    auto e = parse_expression(text);
    EXPECT_TRUE(e.has_value()) << text;
    NameSet set;
    if (e) collect_expr_variables(*e, set);
    return sorted(set);
}

using Names = std::vector<std::string>;

TEST(PlannerNames, NameSetBasics) {
    NameSet a;
    // insert returns true when the name was already present, the reverse of the flag
    // std::set::insert gives: the first "x" yields false, the second true.
    EXPECT_FALSE(a.insert("x"));
    EXPECT_TRUE(a.insert("x"));
    EXPECT_EQ(a.size(), 1u);
    EXPECT_TRUE(a.contains("x"));
    EXPECT_FALSE(a.contains("X"));
    NameSet empty;
    EXPECT_TRUE(empty.is_subset(a));
    NameSet two;
    two.insert("x");
    two.insert("y");
    EXPECT_FALSE(two.is_subset(a));
    EXPECT_TRUE(a.is_subset(two));
    // The copy must own its names: clearing it leaves both names in the set it was copied from.
    NameSet copy = two;
    copy.clear();
    EXPECT_EQ(two.size(), 2u);
}

TEST(PlannerNames, ExpressionVariables) {
    struct Case {
        const char* text;
        Names names;
    };
    // Property names, map keys, parameters and function names are not collected. A variable bound
    // by a quantifier or a named path counts only where it is used: all(x IN list WHERE y) gives
    // no x, and p appears only when the comprehension returns it. Pattern nodes and relationships
    // count even when unused, like r inside EXISTS.
    const Case cases[] = {
        {"[x IN list WHERE x > 0 | x.a]", {"list", "x"}},
        {"all(x IN list WHERE x.a = y)", {"list", "x", "y"}},
        {"all(x IN list WHERE y)", {"list", "y"}},
        {"reduce(acc = 0, v IN list | acc + v)", {"acc", "list", "v"}},
        {"EXISTS { MATCH (a)-[r]->(b) WHERE b.x = c }", {"a", "b", "c", "r"}},
        {"[p = (a)-->(b) | 1]", {"a", "b"}},
        {"[p = (a)-->(b) | p]", {"a", "b", "p"}},
        {"{k: v}", {"v"}},
        {"n.prop", {"n"}},
        {"rand()", {}},
        {"CASE x WHEN y THEN z ELSE w END", {"w", "x", "y", "z"}},
        {"m {.a, b: c}", {"c", "m"}},
        {"COLLECT { MATCH (n) WITH n.x AS x WHERE x > k RETURN x }", {"k", "n", "x"}},
        {"a[b..c]", {"a", "b", "c"}},
        {"$p + 1", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(expr_names(c.text), c.names) << c.text;
    auto e = parse_expression("n.x + m");
    ASSERT_TRUE(e.has_value());
    EXPECT_TRUE(expr_uses_variable(*e, "m"));
    // In n.x the x is a property name, so it is not a use of a variable x.
    EXPECT_FALSE(expr_uses_variable(*e, "x"));
}

TEST(PlannerNames, PatternAndClauseVariables) {
    auto statement =
        parse_query("MATCH p = (a)-[r]->()-[:T]->(b), (c) ((x)-[s]->(y)){1,2} (d) WHERE z > 1 RETURN 1");
    ASSERT_TRUE(statement.has_value()) << statement.error().to_string();
    const Clause& clause = statement->as<Statement::Query>()->query.single.final_part.clauses.front();
    Names names = pattern_path_variables(clause.match()->pattern.parts);
    // This list is compared unsorted, so its order is part of the contract: s from the repeated
    // group stands between c and d, while the group's inner nodes x and y come last. The path name
    // p and the unnamed elements are left out.
    EXPECT_EQ(names, (Names{"a", "r", "b", "c", "s", "d", "x", "y"}));
    NameSet set;
    collect_clause_variables(clause, set);
    // The clause collector adds z from the WHERE and, like the pattern one, leaves out p.
    EXPECT_EQ(sorted(set), (Names{"a", "b", "c", "d", "r", "s", "x", "y", "z"}));

    auto unwind = parse_query("UNWIND xs + ys AS x RETURN x");
    ASSERT_TRUE(unwind.has_value());
    NameSet uset;
    collect_clause_variables(unwind->as<Statement::Query>()->query.single.final_part.clauses.front(), uset);
    // Only the names read by the list expression are collected, not the alias x that UNWIND
    // introduces.
    EXPECT_EQ(sorted(uset), (Names{"xs", "ys"}));
}

TEST(PlannerNames, KeyText) {
    struct Case {
        const char* text;
        const char* key;
    };
    const Case cases[] = {
        {"n.name", "n.name"},
        {"'x'", "\"x\""},
        {"1.0", "1"},
        {"2.5", "2.5"},
        {"0.1", "0.1"},
        {"a + b * c", "a + b * c"},
        {"(a + b) * c", "a + b * c"},
        {"count(*)", "count(*)"},
        {"count(DISTINCT n.x)", "count(DISTINCT n.x)"},
        {"size(xs, ys)", "size(xs, ys)"},
        {"true", "true"},
        {"null", "null"},
    };
    for (const Case& c : cases) {
        auto e = parse_expression(c.text);
        ASSERT_TRUE(e.has_value()) << c.text;
        EXPECT_EQ(expr_to_key_text(*e), c.key) << c.text;
    }
    // Other kinds fall back to the debug rendering of the whole expression.
    auto cmp = parse_expression("n.name = 'x'");
    ASSERT_TRUE(cmp.has_value());
    EXPECT_EQ(expr_to_key_text(*cmp), debug_string(*cmp));
}

TEST(PlannerNames, PlanOutputVariables) {
    // Plans against an empty catalog, so no index can affect the plan whose names are collected.
    auto names_of = [](std::string_view query) {
        auto plan = planner_test::plan_text_query(query, IndexCatalog());
        EXPECT_TRUE(plan.has_value()) << query;
        NameSet set;
        if (plan) plan_output_variables(*plan, set);
        return sorted(set);
    };
    // A plain projection adds its alias x to the names bound below it, so a, b and r remain.
    EXPECT_EQ(names_of("MATCH (a)-[r]->(b) RETURN a AS x"), (Names{"a", "b", "r", "x"}));
    // An aggregation hides the names below it: n is gone, and the column without an alias is named
    // by its expression text.
    EXPECT_EQ(names_of("MATCH (n) RETURN count(n)"), (Names{"count(n)"}));
    EXPECT_EQ(names_of("MATCH (n) RETURN n.k AS k, count(*) AS c"), (Names{"c", "k"}));
    // A union gives only the shared column name, so b from the second branch does not appear.
    EXPECT_EQ(names_of("MATCH (a) RETURN a UNION MATCH (b) RETURN b AS a"), (Names{"a"}));
    EXPECT_EQ(names_of("MATCH (a) OPTIONAL MATCH (a)-[r]->(b) RETURN a"), (Names{"a", "b", "r"}));
    EXPECT_EQ(names_of("MATCH p = (a)-[r]->(b) RETURN p"), (Names{"a", "b", "p", "r"}));
}

TEST(PlannerCatalog, ReadFromTheGraph) {
    Graph g;
    EXPECT_TRUE(IndexCatalog::from_graph(g).empty());
    ASSERT_TRUE(g.create_index("byname", "Person", "name"));
    ASSERT_TRUE(g.create_index("bycity", "City", "Name"));
    IndexCatalog catalog = IndexCatalog::from_graph(g);
    EXPECT_EQ(catalog.size(), 2u);
    EXPECT_TRUE(catalog.contains("Person", "name"));
    EXPECT_TRUE(catalog.contains("City", "Name"));
    // Property and label are both matched by exact case: the City index is on "Name", and the next
    // check fails on "person".
    EXPECT_FALSE(catalog.contains("City", "name"));
    EXPECT_FALSE(catalog.contains("person", "name"));
    // The same pair inserted twice is kept once.
    catalog.insert("Person", "name");
    EXPECT_EQ(catalog.size(), 2u);
    // An index found in the catalog gives a seek; its name's letter case must match.
    EXPECT_EQ(planner_test::plan_shape("MATCH (p:Person {name: 'Ann'}) RETURN p", catalog),
              "Projection cols=[p]\n"
              "  NodeIndexScan var=p label=Person prop=name value='Ann'\n");
}

}  // namespace
}  // namespace pelmanor

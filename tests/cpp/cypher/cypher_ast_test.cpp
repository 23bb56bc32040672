// Syntax-tree ownership (deep copies) and the debug rendering.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cypher/parser/parser.h"

namespace pelmanor {
namespace {

// A failed parse does not end the test: the failure is recorded and a null literal comes back, so
// the caller's later comparisons still run and may fail as well.
Expr parse_or_die(std::string_view text) {
    auto e = parse_expression(text);
    EXPECT_TRUE(e) << text << ": " << (e ? std::string() : e.error().to_string());
    return e ? std::move(*e) : Expr(Literal::null());
}

// The debug rendering stands in for tree equality: a copy counts as equal to its source when both
// render to the same text. The samples nest subqueries, comprehensions, CASE and reduce, so the
// copy has to go through several levels of owned children.
TEST(CypherAst, DeepCopyOfSubqueryExpressionIsIndependent) {
    const char* texts[] = {
        "EXISTS { MATCH (a:A {x: [1, 2]})-[r:R*1..2 WHERE r.w > 0]->(b) WHERE a.y = b.y }",
        "EXISTS { MATCH (a) WITH a, count(*) AS c ORDER BY c SKIP 1 MATCH (a)-->(b) RETURN b }",
        "COLLECT { MATCH (n) UNWIND n.list AS x RETURN x }",
        "[p = (a)-[:R]->(b:B) WHERE b.x | {k: p, m: [q IN l | q]}]",
        "CASE WHEN (a)-->() THEN n {.x, .*, y: COUNT { (n)--() }} ELSE reduce(s = 0, i IN l | s + i) END",
    };
    for (const char* text : texts) {
        // The source lives on the heap so that it can be destroyed halfway through the loop body
        // while the copy stays in scope.
        auto source = std::make_unique<Expr>(parse_or_die(text));
        // The text is taken before any copy is made, so it stays a fixed reference after the
        // source tree is gone.
        std::string before = debug_string(*source);
        Expr copy = *source;
        EXPECT_EQ(debug_string(copy), before) << text;
        source.reset();  // releasing the source leaves the copy intact (checked by ASan in sanitizer builds)
        EXPECT_EQ(debug_string(copy), before) << text;
        // Copy assignment is tried separately from copy construction, over a variable that already
        // holds a literal. Overwriting `copy` afterwards must leave `assigned` as it was; a child
        // shared between the two could show up here.
        Expr assigned = Literal::null();
        assigned = copy;
        copy = Literal::integer(1);
        EXPECT_EQ(debug_string(assigned), before) << text;
    }
}

// Clauses get the same treatment as expressions, first a MERGE assembled by hand and then a MATCH
// that comes from the parser with hints and a SEARCH part.
TEST(CypherAst, DeepCopyOfClauses) {
    MergeClause merge;
    merge.pattern = Pattern{};
    SetItem item{SetItem::Property{PropertyAccess{"n", "x"}, Expr::integer(1)}};
    merge.on_create = SetClause{{item}};
    merge.on_match = SetClause{{SetItem{SetItem::Label{"n", {"A", "B"}, {Expr(Expr::Parameter{"p"})}}}}};
    // The index picks the alternative by its position in `Clause::Node`, and 3 is the merge
    // clause, as the leading `Merge(` in the expected text confirms. `merge` is moved from here
    // and must not be read afterwards.
    auto source = std::make_unique<Clause>(Clause{Clause::Node(std::in_place_index<3>, std::move(merge))});
    std::string before = debug_string(*source);
    Clause copy = *source;
    source.reset();
    EXPECT_EQ(debug_string(copy), before);
    EXPECT_EQ(
        before,
        "Merge(MergeClause { pattern: Pattern { parts: [] }, on_create: Some(SetClause { items: "
        "[Property(PropertyAccess { expr_or_var: \"n\", key: \"x\" }, Literal(Integer(1)))] }), on_match: "
        "Some(SetClause { items: [Label(\"n\", [\"A\", \"B\"], [Parameter(\"p\")])] }) })");

    // Two USING hints and a vector SEARCH with a score alias fill members of the match clause that
    // the hand-built MERGE does not have.
    auto p = make_parser(
        "MATCH (n:L) USING INDEX n:L(a) USING SCAN n:L "
        "SEARCH n IN (VECTOR INDEX i FOR $v LIMIT 3) SCORE AS s");
    ASSERT_TRUE(p);
    auto m = parse_match(*p);
    ASSERT_TRUE(m) << m.error().to_string();
    // Dereferencing `match()` copies the clause out of the parse result, so `msource` owns its own
    // tree and the reset below destroys that one and not the one in `m`.
    auto msource = std::make_unique<MatchClause>(*m->match());
    std::string mbefore = debug_string(*msource);
    MatchClause mcopy = *msource;
    msource.reset();
    EXPECT_EQ(debug_string(mcopy), mbefore);
}

// Eight clause kinds are built directly, without the parser, at variant indices 2, 4, 5, 6, 8, 9,
// 10 and 11. Inserting an alternative into `Clause::Node` shifts these numbers, so they have to be
// updated together with it.
TEST(CypherAst, RenderingOfEveryClauseKind) {
    std::vector<Clause> clauses;
    clauses.push_back(Clause{Clause::Node(std::in_place_index<2>, CreateClause{})});
    clauses.push_back(
        Clause{Clause::Node(std::in_place_index<4>, DeleteClause{{Expr::variable("n")}, true})});
    clauses.push_back(Clause{
        Clause::Node(std::in_place_index<6>, RemoveClause{{RemoveItem{PropertyAccess{"n", "k"}},
                                                           RemoveItem{RemoveItem::Label{"n", {"A"}, {}}}}})});
    clauses.push_back(
        Clause{Clause::Node(std::in_place_index<8>, LoadCsvClause{true, Expr::string("f"), "row", U';'})});
    clauses.push_back(
        Clause{Clause::Node(std::in_place_index<9>,
                            CallClause{"db.labels", std::nullopt, YieldItems{YieldItems::Kind::All, {}}})});
    // The body is left default-constructed, which is why the expected text shows a query with no
    // parts, no clauses, no return clause and no unions.
    CallSubqueryClause sub;
    sub.imports = std::vector<std::string>{"a"};
    sub.in_transactions = InTransactions{Expr::integer(10), OnErrorAction::Continue, std::string("s")};
    clauses.push_back(Clause{Clause::Node(std::in_place_index<10>, std::move(sub))});
    clauses.push_back(
        Clause{Clause::Node(std::in_place_index<11>, ForEachClause{"x", Expr::variable("l"), {}})});
    clauses.push_back(Clause{
        Clause::Node(std::in_place_index<5>,
                     SetClause{{SetItem{SetItem::DynamicProperty{"n", Expr::string("k"), Expr::integer(2)}},
                                SetItem{SetItem::MergeProperties{"n", Expr(Expr::MapLiteral{})}}}})});
    std::string all;
    // One line per clause in the order of the pushes above, so the expected text must list them in
    // that order too; SET comes last although its index is 5.
    for (const Clause& c : clauses) all += debug_string(c) + "\n";
    EXPECT_EQ(
        all,
        "Create(CreateClause { pattern: Pattern { parts: [] } })\n"
        "Delete(DeleteClause { exprs: [Variable(\"n\")], detach: true })\n"
        "Remove(RemoveClause { items: [Property(PropertyAccess { expr_or_var: \"n\", key: \"k\" }), "
        "Label(\"n\", [\"A\"], [])] })\n"
        "LoadCsv(LoadCsvClause { with_headers: true, url: Literal(String(\"f\")), row_alias: \"row\", "
        "field_terminator: Some(';') })\n"
        "Call(CallClause { procedure_name: \"db.labels\", args: None, yield_items: Some(All) })\n"
        "CallSubquery(CallSubqueryClause { imports: Some([\"a\"]), body: RegularQuery { single: SingleQuery "
        "{ "
        "parts: [], final_part: FinalPart { clauses: [], return_clause: None } }, unions: [] }, "
        "in_transactions: Some(InTransactions { batch_size: Some(Literal(Integer(10))), on_error: Continue, "
        "report_status: Some(\"s\") }) })\n"
        "ForEach(ForEachClause { variable: \"x\", list: Variable(\"l\"), updates: [] })\n"
        "Set(SetClause { items: [DynamicProperty { variable: \"n\", key: Literal(String(\"k\")), value: "
        "Literal(Integer(2)) }, MergeProperties(\"n\", MapLiteral([]))] })\n");
    // Element 6 is the seventh push, the FOREACH clause built at index 11: `kind()` has to agree
    // with the variant index.
    EXPECT_EQ(static_cast<int>(clauses[6].kind()), 11);
    // Asking a CREATE clause for its match clause gives a null pointer, so callers can use
    // `match()` as a test of the kind.
    EXPECT_EQ(clauses[0].match(), nullptr);
}

// Passing true selects the multi-line form: four spaces per level and a comma after every member,
// while an empty list stays on one line as `[]`.
TEST(CypherAst, PrettyRendering) {
    Expr e = parse_or_die("f(a, [])");
    EXPECT_EQ(debug_string(e, true),
              "FunctionCall {\n"
              "    name: \"f\",\n"
              "    args: [\n"
              "        Variable(\n"
              "            \"a\",\n"
              "        ),\n"
              "        ListLiteral(\n"
              "            [],\n"
              "        ),\n"
              "    ],\n"
              "    distinct: false,\n"
              "}");
}

// Other tests compare trees through their rendering, so two different trees that rendered alike
// would hide a mistake there. The float pair are neighbouring doubles: between 2^53 and 2^54 the
// spacing is 2, so 1e16 and 10000000000000002.0 differ only in the last of 17 digits.
TEST(CypherAst, RenderingSeparatesDifferentTrees) {
    // Texts that differ only in a detail the rendering must show.
    const std::pair<const char*, const char*> pairs[] = {
        {"1.0", "1"},
        {"'1'", "1"},
        {"a.b", "a['b']"},
        {"count(*)", "count(DISTINCT *)"},
        {"$a", "a"},
        {"'a\"b'", "'a\\\\b'"},
        {"1e16", "10000000000000002.0"},
        {"x IS :: INT", "x IS :: INT NOT NULL"},
        {"[x IN l | x]", "[x IN l WHERE x]"},
    };
    for (auto [a, b] : pairs)
        EXPECT_NE(debug_string(parse_or_die(a)), debug_string(parse_or_die(b))) << a << " vs " << b;
    // These two are meant to be equal: the star is not kept in the tree, and both forms become
    // `count` with an empty argument list.
    EXPECT_EQ(debug_string(parse_or_die("count(*)")), debug_string(parse_or_die("count()")));
    // Spacing and comments leave no trace, so the rendering carries no source positions.
    EXPECT_EQ(debug_string(parse_or_die("a  +  /* c */ b")), debug_string(parse_or_die("a+b")));
}

// The numbers are positions in the kind enumeration: 27 for a map projection, 26 for reduce, 23
// for a COLLECT subquery and 14 for a type test. A kind added before one of them moves it and
// fails this test.
TEST(CypherAst, KindNumbersFollowDeclarationOrder) {
    EXPECT_EQ(parse_or_die("1").kind(), ExprKind::Literal);
    EXPECT_EQ(static_cast<int>(parse_or_die("n {.x}").kind()), 27);
    EXPECT_EQ(static_cast<int>(parse_or_die("reduce(a = 0, x IN l | a)").kind()), 26);
    EXPECT_EQ(static_cast<int>(parse_or_die("COLLECT { RETURN 1 }").kind()), 23);
    EXPECT_EQ(static_cast<int>(parse_or_die("x IS :: INT").kind()), 14);
}

}  // namespace
}  // namespace pelmanor

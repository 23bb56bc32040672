// The expression parser: precedence, atoms, postfix forms and their error messages with positions.

#include <gtest/gtest.h>

#include <string>

#include "cypher/parser/parser.h"

namespace pelmanor {
namespace {

// The debug rendering of the parsed expression, or the error's text form.
std::string parse_text(std::string_view text) {
    // Success and failure both end up as text, so one table type serves both and an unexpected
    // parse error appears as a readable mismatch.
    auto e = parse_expression(text);
    return e ? debug_string(*e) : e.error().to_string();
}

// One row of a table: the source text and the exact text that `parse_text` must give for it. Both
// point at string literals, so rows own nothing.
struct Case {
    const char* text;
    const char* expected;
};

// The range is half-open, with `end` one past the last row. A mismatch is recorded without
// stopping, so one run reports every wrong row in the table.
void run_table(const Case* begin, const Case* end) {
    for (const Case* c = begin; c != end; ++c)
        EXPECT_EQ(parse_text(c->text), c->expected) << "text: " << c->text;
}

// The argument must be a real array, since `std::begin` and `std::end` do not accept a plain
// pointer, and it is evaluated twice.
#define RUN_TABLE(cases) run_table(std::begin(cases), std::end(cases))

// From loosest to tightest the first row shows OR, XOR, AND, NOT and then comparison: `a OR b XOR
// c AND NOT d = e` nests to the right, with `d = e` innermost. A chain such as `1 < 2 < 3` is one
// Comparison node holding a first operand and a list of operator and operand pairs, not two nested
// comparisons.
TEST(CypherExpr, PrecedenceAndOperators) {
    // Power groups to the left, so `2 ^ 3 ^ 2` is (2 ^ 3) ^ 2, which is 64 and not 512. Unary
    // minus binds tighter than power, so `-2 ^ 2` is (-2) ^ 2. A unary plus leaves no node behind,
    // while a minus stays as a Neg node even over a plain number, except for the smallest 64-bit
    // integer.
    const Case cases[] = {
        {"a OR b XOR c AND NOT d = e",
         "BinaryOp(Variable(\"a\"), Or, BinaryOp(Variable(\"b\"), Xor, BinaryOp(Variable(\"c\"), And, "
         "UnaryOp(Not, Comparison(Variable(\"d\"), [(Eq, Variable(\"e\"))])))))"},
        {"NOT a = b", "UnaryOp(Not, Comparison(Variable(\"a\"), [(Eq, Variable(\"b\"))]))"},
        {"NOT NOT x", "UnaryOp(Not, UnaryOp(Not, Variable(\"x\")))"},
        {"1 < 2 < 3",
         "Comparison(Literal(Integer(1)), [(Lt, Literal(Integer(2))), (Lt, Literal(Integer(3)))])"},
        {"1 = 1 = true",
         "Comparison(Literal(Integer(1)), [(Eq, Literal(Integer(1))), (Eq, Literal(Bool(true)))])"},
        {"1 < x >= 0",
         "Comparison(Literal(Integer(1)), [(Lt, Variable(\"x\")), (Gte, Literal(Integer(0)))])"},
        {"a <> b <= c", "Comparison(Variable(\"a\"), [(Neq, Variable(\"b\")), (Lte, Variable(\"c\"))])"},
        {"2 ^ 3 ^ 2",
         "BinaryOp(BinaryOp(Literal(Integer(2)), Pow, Literal(Integer(3))), Pow, Literal(Integer(2)))"},
        {"-2 ^ 2", "BinaryOp(UnaryOp(Neg, Literal(Integer(2))), Pow, Literal(Integer(2)))"},
        {"2 ^ -1", "BinaryOp(Literal(Integer(2)), Pow, UnaryOp(Neg, Literal(Integer(1))))"},
        {"2 * 3 + 4",
         "BinaryOp(BinaryOp(Literal(Integer(2)), Mul, Literal(Integer(3))), Add, Literal(Integer(4)))"},
        {"a - b - c", "BinaryOp(BinaryOp(Variable(\"a\"), Sub, Variable(\"b\")), Sub, Variable(\"c\"))"},
        {"a || b + c", "BinaryOp(BinaryOp(Variable(\"a\"), Concat, Variable(\"b\")), Add, Variable(\"c\"))"},
        {"a / b % c", "BinaryOp(BinaryOp(Variable(\"a\"), Div, Variable(\"b\")), Mod, Variable(\"c\"))"},
        {"+ + 1", "Literal(Integer(1))"},
        {"-5", "UnaryOp(Neg, Literal(Integer(5)))"},
        {"-9223372036854775808", "Literal(Integer(-9223372036854775808))"},
        {"- 9223372036854775808", "Literal(Integer(-9223372036854775808))"},
        {"-0x8000000000000000", "Literal(Integer(-9223372036854775808))"},
        {"-0o1000000000000000000000", "Literal(Integer(-9223372036854775808))"},
        {"--9223372036854775808", "UnaryOp(Neg, Literal(Integer(-9223372036854775808)))"},
        {"x IS NULL IS NULL", "IsNull(IsNull(Variable(\"x\")))"},
        {"x IS NOT NULL", "IsNotNull(Variable(\"x\"))"},
        {"a IN b IN c", "In(In(Variable(\"a\"), Variable(\"b\")), Variable(\"c\"))"},
        {"x IS NOT :: INTEGER NOT NULL",
         "IsTyped { expr: Variable(\"x\"), type_name: \"INTEGER\", negated: true, not_null: true }"},
        {"x IS typed local datetime",
         "IsTyped { expr: Variable(\"x\"), type_name: \"LOCAL DATETIME\", negated: false, not_null: false }"},
        {"x IS :: LIST<LIST<STRING>>",
         "IsTyped { expr: Variable(\"x\"), type_name: \"LIST<LIST<STRING>>\", negated: false, not_null: "
         "false }"},
        {"x IS :: LIST<INTEGER NOT NULL>",
         "IsTyped { expr: Variable(\"x\"), type_name: \"LIST<INTEGER>\", negated: false, not_null: false }"},
        {"x IS :: zoned date time",
         "IsTyped { expr: Variable(\"x\"), type_name: \"ZONED DATE TIME\", negated: false, not_null: false "
         "}"},
        {"a STARTS WITH 'x' ENDS WITH 'y' CONTAINS 'z' =~ 'r'",
         "StringOp(StringOp(StringOp(StringOp(Variable(\"a\"), StartsWith, Literal(String(\"x\"))), "
         "EndsWith, "
         "Literal(String(\"y\"))), Contains, Literal(String(\"z\"))), Regex, Literal(String(\"r\")))"},
        {"a < -1", "Comparison(Variable(\"a\"), [(Lt, UnaryOp(Neg, Literal(Integer(1))))])"},
    };
    // 9223372036854775808 is 2^63, one more than a signed 64-bit integer can hold, so it is
    // accepted only when a minus stands directly before it and both become one literal. That holds
    // for the decimal, hex and octal spellings and with a space between. In
    // `--9223372036854775808` the inner minus is folded and the outer one stays a Neg node. Type
    // names are rendered in upper case with single spaces; NOT NULL after the whole type sets a
    // flag, while the one inside `LIST<INTEGER NOT NULL>` is dropped.
    RUN_TABLE(cases);
}

// Positions count from zero and point at the token that could not be used; when the text ends too
// early they equal its length, as 3 for `1 +` and 0 for the empty text.
TEST(CypherExpr, OperatorErrors) {
    // A parenthesis between the minus and 2^63 prevents the folding, so the literal is out of
    // range on its own and is reported at position 2, where the digits start. One more than 2^63
    // is refused even directly after the minus.
    const Case cases[] = {
        {"-(9223372036854775808)",
         "syntax error at position 2: integer literal out of range: 9223372036854775808"},
        {"-9223372036854775809",
         "syntax error at position 1: integer literal out of range: 9223372036854775809"},
        {"9223372036854775808",
         "syntax error at position 0: integer literal out of range: 9223372036854775808"},
        {"x IS 1", "syntax error at position 5: expected NULL, ::, or TYPED after IS"},
        {"x IS ::", "syntax error at position 7: expected a type name after IS :: / IS TYPED"},
        {"x IS :: INT NOT 1", "syntax error at position 16: expected Null, found Integer(1)"},
        {"n.name STARTS 'a'", "syntax error at position 14: expected With, found StringLit(\"a\")"},
        // The expression ends before an arrow or "!="; the whole-text entry then finds the leftover token.
        {"a -[r]-> b", "syntax error at position 2: expected Eof, found Minus"},
        {"5 - [1][0]", "syntax error at position 2: expected Eof, found Minus"},
        {"a <-[r]- b", "syntax error at position 2: expected Eof, found Lt"},
        {"a != b", "syntax error at position 2: expected Eof, found Bang"},
        {"1 +", "syntax error at position 3: unexpected token in expression: Eof"},
        {"", "syntax error at position 0: unexpected token in expression: Eof"},
        {"RETURN", "syntax error at position 0: unexpected token in expression: Return"},
    };
    // A minus followed by `[` is read as the start of a relationship and not as a subtraction, so
    // `5 - [1][0]` stops after the 5 and the minus is reported as left over. The same check
    // applies to `<-[`, while `a < -1` in the table above remains a comparison with a negative
    // number.
    RUN_TABLE(cases);
}

// Function names are folded to lower case and some spellings map to one name, such as `STDEV_POP`
// to `stdevp` and `Collect_List` to `collect`. Variable and property names keep their case, as
// `End` and `END` show.
TEST(CypherExpr, AtomsAndCalls) {
    // What follows a name decides its meaning. `apoc.text.join` before a parenthesis is one dotted
    // function name, while `apoc.x` without one is a property of the variable `apoc`. `count`,
    // `exists` and `all` alone are variables. `any(x IN l WHERE ...)` is a quantifier, but `any(1,
    // 2)` is an ordinary call. A bare type name as the third argument of `vector` becomes the
    // string `INT8`, while a parameter there stays a parameter.
    const Case cases[] = {
        {"count(*)", "FunctionCall { name: \"count\", args: [], distinct: false }"},
        {"COUNT(*)", "FunctionCall { name: \"count\", args: [], distinct: false }"},
        {"count()", "FunctionCall { name: \"count\", args: [], distinct: false }"},
        {"count(DISTINCT *)", "FunctionCall { name: \"count\", args: [], distinct: true }"},
        {"count(DISTINCT n)", "FunctionCall { name: \"count\", args: [Variable(\"n\")], distinct: true }"},
        {"toUpper(x)", "FunctionCall { name: \"toupper\", args: [Variable(\"x\")], distinct: false }"},
        {"STDEV_POP(x)", "FunctionCall { name: \"stdevp\", args: [Variable(\"x\")], distinct: false }"},
        {"stdev_samp(x)", "FunctionCall { name: \"stdev\", args: [Variable(\"x\")], distinct: false }"},
        {"Collect_List(x)", "FunctionCall { name: \"collect\", args: [Variable(\"x\")], distinct: false }"},
        {"percentile_cont(x, 0.5)",
         "FunctionCall { name: \"percentilecont\", args: [Variable(\"x\"), Literal(Float(0.5))], distinct: "
         "false }"},
        {"Date.Truncate('day', d)",
         "FunctionCall { name: \"date.truncate\", args: [Literal(String(\"day\")), Variable(\"d\")], "
         "distinct: false }"},
        {"Apoc.Text.Join(l, ',')",
         "FunctionCall { name: \"apoc.text.join\", args: [Variable(\"l\"), Literal(String(\",\"))], "
         "distinct: false }"},
        {"gds.util.asNode(1)",
         "FunctionCall { name: \"gds.util.asnode\", args: [Literal(Integer(1))], distinct: false }"},
        {"apoc.x", "Property(Variable(\"apoc\"), \"x\")"},
        {"vector.similarity.Cosine(a, b)",
         "FunctionCall { name: \"vector.similarity.cosine\", args: [Variable(\"a\"), Variable(\"b\")], "
         "distinct: false }"},
        {"vector(v, 3, int8)",
         "FunctionCall { name: \"vector\", args: [Variable(\"v\"), Literal(Integer(3)), "
         "Literal(String(\"INT8\"))], "
         "distinct: false }"},
        {"vector(v, 3, $t)",
         "FunctionCall { name: \"vector\", args: [Variable(\"v\"), Literal(Integer(3)), Parameter(\"t\")], "
         "distinct: false }"},
        {"exists(n.x)",
         "FunctionCall { name: \"exists\", args: [Property(Variable(\"n\"), \"x\")], distinct: false }"},
        {"count", "Variable(\"count\")"},
        {"exists", "Variable(\"exists\")"},
        {"all", "Variable(\"all\")"},
        {"End", "Variable(\"End\")"},
        {"any(x IN l WHERE x > 1)",
         "QuantifierExpr { kind: Any, variable: \"x\", list_expr: Variable(\"l\"), predicate: "
         "Comparison(Variable(\"x\"), [(Gt, Literal(Integer(1)))]) }"},
        {"ALL(x IN l WHERE x)",
         "QuantifierExpr { kind: All, variable: \"x\", list_expr: Variable(\"l\"), predicate: "
         "Variable(\"x\") }"},
        {"None(x IN l WHERE x)",
         "QuantifierExpr { kind: None, variable: \"x\", list_expr: Variable(\"l\"), predicate: "
         "Variable(\"x\") }"},
        {"single(x IN l WHERE x)",
         "QuantifierExpr { kind: Single, variable: \"x\", list_expr: Variable(\"l\"), predicate: "
         "Variable(\"x\") }"},
        {"any(1, 2)",
         "FunctionCall { name: \"any\", args: [Literal(Integer(1)), Literal(Integer(2))], distinct: false }"},
        {"reduce(s = 0, x IN l | s + x)",
         "Reduce { accumulator: \"s\", initial: Literal(Integer(0)), variable: \"x\", list_expr: "
         "Variable(\"l\"), "
         "update_expr: BinaryOp(Variable(\"s\"), Add, Variable(\"x\")) }"},
        {"CASE x END", "Case { operand: Some(Variable(\"x\")), whens: [], else_expr: None }"},
        {"CASE WHEN a THEN 1 ELSE 2 END",
         "Case { operand: None, whens: [(Variable(\"a\"), Literal(Integer(1)))], else_expr: "
         "Some(Literal(Integer(2))) }"},
        {"CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' END",
         "Case { operand: Some(Variable(\"x\")), whens: [(Literal(Integer(1)), Literal(String(\"a\"))), "
         "(Literal(Integer(2)), Literal(String(\"b\")))], else_expr: None }"},
        {"[x IN l | x * 2]",
         "ListComprehension { variable: \"x\", list_expr: Variable(\"l\"), filter: None, map_expr: "
         "Some(BinaryOp(Variable(\"x\"), Mul, Literal(Integer(2)))) }"},
        {"[x IN l WHERE x > 0]",
         "ListComprehension { variable: \"x\", list_expr: Variable(\"l\"), filter: "
         "Some(Comparison(Variable(\"x\"), [(Gt, Literal(Integer(0)))])), map_expr: None }"},
        {"[(1), 2]", "ListLiteral([Literal(Integer(1)), Literal(Integer(2))])"},
        {"[]", "ListLiteral([])"},
        {"[(x) - 1, 2]",
         "ListLiteral([BinaryOp(Variable(\"x\"), Sub, Literal(Integer(1))), Literal(Integer(2))])"},
        {"{a: 1, b: 2}", "MapLiteral([(\"a\", Literal(Integer(1))), (\"b\", Literal(Integer(2)))])"},
        {"{a: 1, a: 2}", "MapLiteral([(\"a\", Literal(Integer(1))), (\"a\", Literal(Integer(2)))])"},
        {"{}", "MapLiteral([])"},
        {"{end: 1}", "MapLiteral([(\"end\", Literal(Integer(1)))])"},
        {"n {.name, .*, age: 3, x}",
         "MapProjection { expr: Variable(\"n\"), properties: [\"name\"], all_properties: true, "
         "literal_entries: "
         "[(\"age\", Literal(Integer(3))), (\"x\", Variable(\"x\"))] }"},
        {"l[1..]", "ListSlice(Variable(\"l\"), Some(Literal(Integer(1))), None)"},
        {"l[..2]", "ListSlice(Variable(\"l\"), None, Some(Literal(Integer(2))))"},
        {"l[1..2]", "ListSlice(Variable(\"l\"), Some(Literal(Integer(1))), Some(Literal(Integer(2))))"},
        {"l[0]", "ListIndex(Variable(\"l\"), Literal(Integer(0)))"},
        {"a.b.c", "Property(Property(Variable(\"a\"), \"b\"), \"c\")"},
        {"n.match", "Property(Variable(\"n\"), \"match\")"},
        {"n.`a b`.END", "Property(Property(Variable(\"n\"), \"a b\"), \"END\")"},
        {"[1, 2, 3][0]",
         "ListIndex(ListLiteral([Literal(Integer(1)), Literal(Integer(2)), Literal(Integer(3))]), "
         "Literal(Integer(0)))"},
        {"'abc'.x", "Property(Literal(String(\"abc\")), \"x\")"},
        {"$p.x", "Property(Parameter(\"p\"), \"x\")"},
        {"1.5", "Literal(Float(1.5))"},
        {"null", "Literal(Null)"},
        {"FALSE", "Literal(Bool(false))"},
        {"n:A:B",
         "BinaryOp(FunctionCall { name: \"__has_label\", args: [Variable(\"n\"), Literal(String(\"A\"))], "
         "distinct: "
         "false }, And, FunctionCall { name: \"__has_label\", args: [Variable(\"n\"), "
         "Literal(String(\"B\"))], "
         "distinct: false })"},
        {"n:Person|Admin",
         "BinaryOp(FunctionCall { name: \"__has_label\", args: [Variable(\"n\"), "
         "Literal(String(\"Person\"))], "
         "distinct: false }, Or, FunctionCall { name: \"__has_label\", args: [Variable(\"n\"), "
         "Literal(String(\"Admin\"))], distinct: false })"},
        {"n:%",
         "Comparison(FunctionCall { name: \"size\", args: [FunctionCall { name: \"labels\", args: "
         "[Variable(\"n\")], "
         "distinct: false }], distinct: false }, [(Gt, Literal(Integer(0)))])"},
        {"n:!$(x)",
         "UnaryOp(Not, FunctionCall { name: \"__has_label\", args: [Variable(\"n\"), Variable(\"x\")], "
         "distinct: false })"},
        // Parenthesised expressions followed by "<-", "--" or "- -" stay expressions when they are no
        // pattern.
        {"(n.x) < -1",
         "Comparison(Property(Variable(\"n\"), \"x\"), [(Lt, UnaryOp(Neg, Literal(Integer(1))))])"},
        {"(a + b) < -1",
         "Comparison(BinaryOp(Variable(\"a\"), Add, Variable(\"b\")), [(Lt, UnaryOp(Neg, "
         "Literal(Integer(1))))])"},
        {"(x) - -1", "BinaryOp(Variable(\"x\"), Sub, UnaryOp(Neg, Literal(Integer(1))))"},
        {"(n)<-(m)", "Comparison(Variable(\"n\"), [(Lt, UnaryOp(Neg, Variable(\"m\")))])"},
    };
    // Label tests have no node kind of their own. `n:A:B` becomes two `__has_label` calls joined
    // by And, `n:Person|Admin` joins them by Or, `n:%` becomes `size(labels(n)) > 0`, and
    // `n:!$(x)` is a Not over a call whose label is an expression. Map literals keep repeated keys
    // in source order, so `{a: 1, a: 2}` has two entries, and `CASE x END` is accepted with no
    // branches. A slice bound left out is None, but one of the two must be present, as the error
    // table below shows.
    RUN_TABLE(cases);
}

// Some constructs are committed to before they are complete, and the message then names what was
// missing: after `any(x IN l` only WHERE is accepted, and after `reduce(s = 0, x IN l` only a
// pipe.
TEST(CypherExpr, AtomErrors) {
    // The star argument belongs to `count` alone, so `sum(*)` fails at the star. Map keys must be
    // names: a quoted key and the reserved word `match` are refused, although `n.match` is a valid
    // property access. `n.foreach` is refused even after the dot. A projection attaches to a
    // variable and not to a call, so `f(n) {.name}` leaves the brace over.
    const Case cases[] = {
        {"sum(*)", "syntax error at position 4: unexpected token in expression: Star"},
        {"any(x IN l)", "syntax error at position 10: expected Where, found RParen"},
        {"{'a': 1}", "syntax error at position 1: expected name, found StringLit(\"a\")"},
        {"{match: 1}", "syntax error at position 1: expected name, found Match"},
        {"f(n) {.name}", "syntax error at position 5: expected Eof, found LBrace"},
        {"l[..]", "syntax error at position 4: unexpected token in expression: RBracket"},
        {"l[1 2]", "syntax error at position 4: expected RBracket, found Integer(2)"},
        {"n {.name x}", "syntax error at position 9: expected RBrace, found Ident(\"x\")"},
        {"n.", "syntax error at position 2: expected name, found Eof"},
        {"n.foreach", "syntax error at position 2: expected name, found Foreach"},
        {"CASE WHEN a THEN 1", "syntax error at position 18: expected End, found Eof"},
        {"reduce(s = 0, x IN l, s)", "syntax error at position 20: expected Pipe, found Comma"},
        {"(a:Person {name: 'x'})-->(b)", "syntax error at position 10: expected RParen, found LBrace"},
        {"(:Person)-->(a)", "syntax error at position 1: unexpected token in expression: Colon"},
        {"()-->(a)", "syntax error at position 1: unexpected token in expression: RParen"},
        {"(a)-[r]->(b", "syntax error at position 11: expected RParen, found Eof"},
        {"EXISTS { MATCH (a) (b) }", "syntax error at position 19: unexpected token in subquery: LParen"},
        {"EXISTS { MATCH (a)", "syntax error at position 18: expected RBrace, found Eof"},
        {"COUNT { MATCH (a) WITH a }", "syntax error at position 18: expected RBrace, found With"},
        {"n:Match", "syntax error at position 2: expected name, found Match"},
        {"n:(A|B", "syntax error at position 6: expected RParen, found Eof"},
        {"n:A|&B", "syntax error at position 4: expected name, found Amp"},
        {"n:$(1", "syntax error at position 5: expected RParen, found Eof"},
    };
    // A pattern used as an expression has to begin with a named node without a property map.
    // `(a:Person {name: 'x'})-->(b)` is reported as a parenthesised label test that lacks its
    // closing parenthesis at the brace, position 10. EXISTS takes a body of several clauses, but
    // COUNT does not, so `COUNT { MATCH (a) WITH a }` stops at WITH.
    RUN_TABLE(cases);
}

// The clauses of a subquery body, rendered clause kind by clause kind.
std::string body_shape(const SingleQuery& q) {
    // Kinds are written as their numbers, each followed by a space, so the tests can compare a
    // body's structure without its full rendering.
    std::string out;
    // Each part is the run of clauses that one WITH closes, so the word goes after the clauses of
    // the part. `MATCH (a) WITH a MATCH (a)-->(b)` gives `0 WITH 0 `: one part with a single
    // MATCH, then the final part with another.
    for (const QueryPart& part : q.parts) {
        for (const Clause& c : part.clauses) out += std::to_string(static_cast<int>(c.kind())) + " ";
        out += "WITH ";
    }
    for (const Clause& c : q.final_part.clauses) out += std::to_string(static_cast<int>(c.kind())) + " ";
    // RETURN has no space after it, so a shape ending in a space means that the body has no RETURN
    // clause. The expected strings below depend on that trailing space.
    if (q.final_part.return_clause) out += "RETURN";
    return out;
}

// The parser picks the node kind from the shape of the body, and each block checks one such
// choice. The pointer from `as` is asserted first because it is null when the expression is of
// another kind, and the lines after it dereference it.
TEST(CypherExpr, SubqueryExpressions) {
    {
        // A single MATCH, here with a RETURN after it, takes the compact form that holds just a
        // match clause.
        auto e = parse_expression("EXISTS { MATCH (a)-->(b) RETURN a }");
        ASSERT_TRUE(e) << e.error().to_string();
        const auto* ex = e->as<Expr::ExistentialSubquery>();
        ASSERT_NE(ex, nullptr);
        // The chain holds the hops after the first node, so `(a)-->(b)` has a size of one.
        EXPECT_EQ(ex->match->pattern.parts[0].element.chain.size(), 1u);
    }
    {
        // A body with more than one clause keeps all of them.
        auto e = parse_expression("EXISTS { MATCH (a)-->(b) MATCH (b)-->(:X) }");
        ASSERT_TRUE(e) << e.error().to_string();
        const auto* full = e->as<Expr::FullExistentialSubquery>();
        ASSERT_NE(full, nullptr);
        // Two MATCH clauses and no RETURN give `0 0 `; the full form has to keep both, or the
        // second condition would be lost.
        EXPECT_EQ(body_shape(*full->query), "0 0 ");
    }
    {
        auto e = parse_expression("EXISTS { MATCH (a) WITH a MATCH (a)-->(b) }");
        ASSERT_TRUE(e) << e.error().to_string();
        const auto* full = e->as<Expr::FullExistentialSubquery>();
        ASSERT_NE(full, nullptr);
        // A WITH also calls for the full form, and the first MATCH must land in the part before it
        // and the second in the final part.
        EXPECT_EQ(body_shape(*full->query), "0 WITH 0 ");
    }
    {
        // The MATCH keyword may be left out. The bare pattern still becomes a match clause, and
        // its WHERE is stored in that clause.
        auto e = parse_expression("EXISTS { (a)-->(b) WHERE a.x > 1 }");
        ASSERT_TRUE(e) << e.error().to_string();
        const auto* ex = e->as<Expr::ExistentialSubquery>();
        ASSERT_NE(ex, nullptr);
        // This has to be an assertion that stops the test, since the next line dereferences the
        // condition.
        ASSERT_TRUE(ex->match->where_clause);
        EXPECT_EQ(debug_string(*ex->match->where_clause),
                  "Comparison(Property(Variable(\"a\"), \"x\"), [(Gt, Literal(Integer(1)))])");
    }
    {
        // COUNT takes the same bare pattern, and a RETURN at the end is accepted. No hints were
        // written, so the list must be empty.
        auto e = parse_expression("COUNT { (a)-->(b) WHERE b.x RETURN b }");
        ASSERT_TRUE(e) << e.error().to_string();
        const auto* cs = e->as<Expr::CountSubquery>();
        ASSERT_NE(cs, nullptr);
        EXPECT_TRUE(cs->match->where_clause);
        EXPECT_TRUE(cs->match->hints.empty());
    }
    {
        auto e = parse_expression("COLLECT { MATCH (n) UNWIND n.l AS x OPTIONAL MATCH (x)-->(y) RETURN y }");
        ASSERT_TRUE(e) << e.error().to_string();
        const auto* cs = e->as<Expr::CollectSubquery>();
        ASSERT_NE(cs, nullptr);
        // The numbers follow the clauses in the text: 0 for MATCH, 7 for UNWIND and 1 for OPTIONAL
        // MATCH, with RETURN at the end.
        EXPECT_EQ(body_shape(*cs->query), "0 7 1 RETURN");
    }
    {
        auto e = parse_expression("[p = (a)-[:R]->(b) WHERE b.x | p]");
        ASSERT_TRUE(e) << e.error().to_string();
        const auto* pc = e->as<Expr::PatternComprehension>();
        ASSERT_NE(pc, nullptr);
        // The path name is held by the comprehension itself; the check at the end of this block
        // makes sure that the pattern part inside does not carry it as well.
        EXPECT_EQ(pc->variable, std::optional<std::string>("p"));
        EXPECT_TRUE(pc->match_clause->where_clause);
        EXPECT_EQ(debug_string(*pc->projection), "Variable(\"p\")");
        EXPECT_FALSE(pc->match_clause->pattern.parts[0].variable);
    }
    {
        // Without a path name the opening parenthesis alone does not settle the kind: this text is
        // a pattern comprehension, while `[(1), 2]` in the atoms table is a plain list.
        auto e = parse_expression("[(a)-->(b) | b.name]");
        ASSERT_TRUE(e) << e.error().to_string();
        EXPECT_EQ(e->kind(), ExprKind::PatternComprehension);
    }
    {
        // A label on the first node is allowed here, unlike a property map. The relationship after
        // the closing parenthesis is what makes this a pattern rather than a parenthesised label
        // test.
        auto e = parse_expression("(a:Person)-[:R|S*2]->(b)");
        ASSERT_TRUE(e) << e.error().to_string();
        const auto* pp = e->as<Expr::PatternPredicate>();
        ASSERT_NE(pp, nullptr);
        const PatternPart& part = pp->match->pattern.parts[0];
        // The label has to stay in the node pattern as a label and not turn into a `__has_label`
        // call, as it would in an expression.
        EXPECT_EQ(debug_string(part.element.node),
                  "NodePattern { variable: Some(\"a\"), labels: [\"Person\"], dynamic_labels: [], "
                  "properties: None, "
                  "where_pred: None }");
        const RelPattern& rel = part.element.chain[0].rel;
        EXPECT_EQ(rel.types, (std::vector<std::string>{"R", "S"}));
        // A single number after the star fixes both ends, so `*2` is the range from 2 to 2,
        // meaning exactly two hops.
        EXPECT_EQ(rel.range, (RangeBounds{2u, 2u}));
        EXPECT_EQ(rel.direction, PatternDirection::Outgoing);
    }
}

// Only part of the keywords are reserved. Words in the first list can name a variable when they
// stand alone, while those in the second start or join clauses and are refused as an expression.
// Moving a word between the two sets changes which existing queries parse.
TEST(CypherExpr, KeywordsAsNamesFollowTheReservedSet) {
    for (const char* ok : {"order", "skip", "LIMIT", "contains", "load", "csv", "graph", "drop", "index"}) {
        auto e = parse_expression(ok);
        // A failed assertion leaves the whole test, so the words after the first wrong one are not
        // tried in that run.
        ASSERT_TRUE(e) << ok << ": " << e.error().to_string();
        EXPECT_EQ(e->kind(), ExprKind::Variable) << ok;
    }
    for (const char* bad : {"match", "where", "with", "create", "union", "show", "as"}) {
        auto e = parse_expression(bad);
        ASSERT_FALSE(e) << bad;
        // Only the fixed part of the message is searched for, because the token named at its end
        // differs from word to word.
        EXPECT_NE(e.error().message().find("unexpected token in expression"), std::string::npos) << bad;
    }
}

}  // namespace
}  // namespace pelmanor

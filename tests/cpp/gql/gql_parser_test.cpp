// The GQL parser: exact errors with their spans, tree shapes of expressions, patterns, clauses and
// programs, the nesting limit, and deep copies.

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gql/lexer.h"
#include "gql/parser.h"

using namespace pelmanor::gql;

namespace {

// Lexes, then parses. A lexical failure is reduced to its first error, so callers see one
// ParseError whichever stage refused the text.
std::expected<Program, ParseError> parse(std::string_view text) {
    auto tokens = gql_tokenize(text);
    if (!tokens) return std::unexpected(tokens.error().front());
    return parse_gql_program(*tokens, text);
}

// "start..end: message" of the first error, or "ok".
std::string error_of(std::string_view text) {
    // Returning "ok" for success lets one string comparison check both acceptance and the exact
    // refusal.
    auto p = parse(text);
    if (p) return "ok";
    return fmt::format("{}..{}: {}", p.error().span.start, p.error().span.end, p.error().message);
}

// ---- a compact printed form of the tree ----

std::string show(const Expr& e);
// Declared ahead because the two show() overloads recurse, and the expression printer calls this
// one for `IS LABELED` tests.
std::string show(const LabelExpr& l);

// Puts one space between parts and none at the ends; an empty list gives an empty string, so `[]`
// prints without inner space.
std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? " " : "") + parts[i];
    return out;
}

// Prints labels in prefix form, which makes grouping visible: `A|B&C` becomes `(| A (& B C))`.
std::string show(const LabelExpr& l) {
    return std::visit(
        [](const auto& n) -> std::string {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, LabelName>) return n.name;
            else if constexpr (std::is_same_v<T, LabelWildcard>) return "%";
            else if constexpr (std::is_same_v<T, LabelNegation>) return "!" + show(*n.operand);
            else {
                // Conjunction and disjunction share this branch because both hold an operand list;
                // the symbol alone differs.
                std::vector<std::string> parts;
                for (const auto& o : n.operands) parts.push_back(show(o));
                return std::string(std::is_same_v<T, LabelConjunction> ? "(& " : "(| ") + join(parts) + ")";
            }
        },
        l.node);
}

// The enum value indexes this array, so its order must match the order of BinaryOp's enumerators.
// Adding or moving an operator there without changing the list would print wrong names or read
// past the end.
const char* op_name(BinaryOp op) {
    static const char* names[] = {"or", "xor", "and", "=", "<>", "<", "<=", ">", ">=", "+", "-", "*", "/", "%", "||"};
    return names[static_cast<int>(op)];
}

// The node itself, whether the expression holds it inline or boxed.
template <typename T>
const T& unboxed(const T& n) {
    // Chosen for a node held inline. The overload for Box below is more specialised and wins when
    // the node is boxed.
    return n;
}
template <typename T>
const T& unboxed(const pelmanor::Box<T>& n) {
    // Returns a reference into the box, so the expression that owns it must stay alive while the
    // result is used.
    return *n;
}

// Prints an expression as a fully bracketed prefix form, so precedence and associativity can be
// read off the string. Parentheses from the source have their own "paren" node and are not
// confused with brackets added here.
std::string show(const Expr& e) {
    return std::visit(
        [](const auto& held) -> std::string {
            // Removing the box first lets the type tests below name the plain node type, so moving
            // a node between inline and boxed storage does not change this printer.
            const auto& n = unboxed(held);
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, IntegerLit>) return std::to_string(n.value);
            else if constexpr (std::is_same_v<T, FloatLit>) return fmt::format("{}", n.value);
            else if constexpr (std::is_same_v<T, StringLit>) return "'" + n.value + "'";
            else if constexpr (std::is_same_v<T, BoolLit>) return n.value ? "true" : "false";
            else if constexpr (std::is_same_v<T, NullLit>) return "null";
            else if constexpr (std::is_same_v<T, Variable>) return n.name;
            else if constexpr (std::is_same_v<T, PropertyAccess>)
                return "(. " + n.with_base([](const Expr& b) { return show(b); }) + " " + std::string(n.key()) + ")";
            else if constexpr (std::is_same_v<T, ParameterRef>) return "$" + n.name;
            else if constexpr (std::is_same_v<T, Binary>)
                return fmt::format("({} {} {})", op_name(n.op), show(*n.lhs), show(*n.rhs));
            else if constexpr (std::is_same_v<T, Unary>)
                return fmt::format("({} {})", n.op == UnaryOp::Neg ? "neg" : "not", show(*n.operand));
            else if constexpr (std::is_same_v<T, Paren>) return "(paren " + show(*n.inner) + ")";
            else if constexpr (std::is_same_v<T, FunctionCall>) {
                // DISTINCT is added to the name. A `*` argument leaves no trace: `count(*)` and
                // `count()` both print as `(call count)`, so rows here cannot tell them apart.
                std::vector<std::string> parts{n.name + (n.distinct ? "/distinct" : "")};
                for (const auto& a : n.args) parts.push_back(show(a));
                return "(call " + join(parts) + ")";
            } else if constexpr (std::is_same_v<T, ListLit>) {
                std::vector<std::string> parts;
                for (const auto& a : n.items) parts.push_back(show(a));
                return "[" + join(parts) + "]";
            } else if constexpr (std::is_same_v<T, MapLit>) {
                std::vector<std::string> parts;
                for (const auto& [k, v] : n.entries) parts.push_back(k + ":" + show(v));
                return "{" + join(parts) + "}";
            } else if constexpr (std::is_same_v<T, CaseExpr>) {
                std::string out = "(case";
                // The first star opens the optional and the second the box inside it. A CASE
                // without an operand prints its arms directly after "case".
                if (n.operand) out += " " + show(**n.operand);
                for (const auto& arm : n.arms) out += " [" + show(arm.when) + " " + show(arm.then) + "]";
                if (n.else_) out += " else " + show(**n.else_);
                return out + ")";
            } else if constexpr (std::is_same_v<T, IndexExpr>) return "([] " + show(*n.base) + " " + show(*n.index) + ")";
            else if constexpr (std::is_same_v<T, IsNull>)
                return std::string(n.negated ? "(is-not-null " : "(is-null ") + show(*n.operand) + ")";
            else if constexpr (std::is_same_v<T, ExistsSubquery>)
                return fmt::format("(exists {} clauses)", n.body->clauses.size());
            else {
                // The remaining alternative is an IS type test, whose kind is a second variant and
                // needs its own visit.
                std::string kind = std::visit(
                    [](const auto& k) -> std::string {
                        using K = std::decay_t<decltype(k)>;
                        // Simple types print as their enum number, so `x IS ANY NODE` gives 5.
                        // Renumbering SimpleType would break those rows without any change in
                        // parsing.
                        if constexpr (std::is_same_v<K, SimpleType>) return std::to_string(static_cast<int>(k));
                        else if constexpr (std::is_same_v<K, LabeledType>) return "labeled " + show(k.labels);
                        else if constexpr (std::is_same_v<K, NormalizedType>) return "normalized " + k.form.value_or("-");
                        else return fmt::format("union of {}", k.alternatives.size());
                    },
                    n.kind->kind);
                // A negated test keeps one node with a flag, printed as "is-not", instead of being
                // wrapped in a NOT.
                return fmt::format("(is{} {} {})", n.negated ? "-not" : "", show(*n.operand), kind);
            }
        },
        e.node);
}

// Requires a first statement that is a query and whose first branch ends in RETURN. The reference
// points into the program passed in, so a temporary Program would leave it dangling after the full
// expression.
const ReturnClause& only_return(const Program& p) {
    const auto& body = std::get<UnionQuery>(p.statements.at(0).node).first;
    return std::get<ReturnClause>(body.clauses.back().node);
}

// Wraps the expression in a RETURN and prints the first item. Spans are dropped from errors here,
// because the added "RETURN " would shift them by seven bytes.
std::string expr_of(std::string_view expression) {
    const std::string text = "RETURN " + std::string(expression);
    auto p = parse(text);
    if (!p) return "ERR " + p.error().message;
    return show(only_return(*p).items.at(0).expr);
}

// One input with the exact string expected for it; what the string means depends on the test that
// owns the table.
struct Case {
    std::string text;
    std::string expected;
};

// Covers precedence, the words that act as both keyword and function name, and the refusals inside
// expressions.
TEST(GqlParser, Expressions) {
    // NOT binds more loosely than `=`, so `NOT a = b` negates the comparison and `a = NOT b` is
    // refused. Followed by a parenthesis, `not(b)` is an ordinary call. IS binds between `+` and
    // `=`: `x + 1 IS NULL` tests the sum, while `a = b IS NULL` tests `b`. Unary plus leaves no
    // node. The minus sign is parsed apart from its digits, so `-9223372036854775808` fails on a
    // literal that does not fit.
    const std::vector<Case> cases = {
        {"1 + 2 * 3", "(+ 1 (* 2 3))"},
        {"1 - 2 - 3", "(- (- 1 2) 3)"},
        {"a OR b AND c", "(or a (and b c))"},
        {"a XOR b OR c", "(or (xor a b) c)"},
        {"NOT a = b", "(not (= a b))"},
        {"a = NOT b", "ERR expected an expression, found keyword `NOT`"},
        {"a = not(b)", "(= a (call not b))"},
        {"-2", "(neg 2)"},
        {"+x", "x"},
        {"- - x", "(neg (neg x))"},
        {"a < b < c", "(< (< a b) c)"},
        {"a != b", "(<> a b)"},
        {"'a' || 'b' + 'c'", "(+ (|| 'a' 'b') 'c')"},
        {"x IS NOT NULL", "(is-not-null x)"},
        {"x IS NULL IS NULL", "(is-null (is-null x))"},
        {"x + 1 IS NULL", "(is-null (+ x 1))"},
        {"a = b IS NULL", "(= a (is-null b))"},
        {"x IS INT | STRING", "(is x union of 2)"},
        {"x IS ANY NODE", "(is x 5)"},
        {"x IS ANY", "(is x 16)"},
        {"x IS TIME", "(is x 12)"},
        {"x IS SIGNED INTEGER", "(is x 2)"},
        {"x IS TYPED INT", "ERR expected a GQL type name after `IS [NOT]`, found keyword `TYPED`"},
        {"x IS LOCAL y", "ERR expected `TIME` or `DATETIME` after `LOCAL`, found identifier `y`"},
        {"x IS NORMALIZED NFKC", "(is x normalized NFKC)"},
        {"x IS NORMALIZED", "(is x normalized -)"},
        {"x IS NOT LABELED A|!B", "(is-not x labeled (| A !B))"},
        {"DATE '2024-01-31'", "(call date '2024-01-31')"},
        {"CURRENT_DATE", "(call current_date)"},
        {"current_date()", "(call current_date)"},
        {"count(*)", "(call count)"},
        {"COUNT(DISTINCT *)", "(call COUNT/distinct)"},
        {"count()", "(call count)"},
        {"[] + {}", "(+ [] {})"},
        {"[1,]", "ERR expected an expression, found `]`"},
        {"{a: 1,}", "ERR expected a name, found `}`"},
        {"{a 1}", "ERR expected `:` after map key"},
        {"CASE ELSE 1 END", "ERR expected at least one `WHEN` arm in CASE expression, found keyword `ELSE`"},
        {"CASE x WHEN 1 THEN 'a' ELSE 'b' END", "(case x [1 'a'] else 'b')"},
        {"CASE WHEN a THEN 1 END", "(case [a 1])"},
        {"EXISTS { MATCH (n) RETURN n }", "(exists 2 clauses)"},
        {"EXISTS { (a)-->(b) }", "(exists 1 clauses)"},
        {"exists(n.p)", "(call exists (. n p))"},
        {"EXISTS n", "ERR expected `{` or `(` after `EXISTS`"},
        {"n.name[0].x", "(. ([] (. n name) 0) x)"},
        {"(a)", "(paren a)"},
        {"9223372036854775807", "9223372036854775807"},
        {"9223372036854775808", "ERR expected an expression, found integer literal `9223372036854775808`"},
        {"-9223372036854775808", "ERR expected an expression, found integer literal `9223372036854775808`"},
        {"$p + $\"q r\"", "(+ $p $q r)"},
        {"any(x)", "(call any x)"},
        {"f(1", "ERR expected `)` to close argument list"},
        {"*", "ERR expected an expression, found `*`"},
    };
    // Expected results and errors share one table, since expr_of() turns a refusal into an "ERR"
    // string.
    for (const auto& c : cases) EXPECT_EQ(expr_of(c.text), c.expected) << c.text;
}

// Checks the message and the byte span together. An error at the end of the text has an empty span
// there: `RETURN 1 +` is ten bytes long and reports 10..10.
TEST(GqlParser, ErrorsWithSpans) {
    // Spans mark the token that could not be used, or the offending value by itself: for
    // `-[*5000000000]->` that is 12..22, the digits without the star. The long "expected `MATCH`,
    // ..." messages appear when a clause ended early and the clause level met what was left, as
    // with the `-` at 20 after a leading quantified group.
    const std::vector<Case> cases = {
        {"RETURN 1 +", "10..10: expected an expression, found end of input"},
        {"MATCH (n) RETURN n ORDER n", "25..26: expected keyword `BY`, found identifier `n`"},
        {"MATCH (a)-[*5000000000]->(b) RETURN a", "12..22: edge quantifier bound 5000000000 out of range (0..=4294967295)"},
        {"DROP TABLE t", "5..10: expected `GRAPH`, `INDEX`, or `CONSTRAINT` after `DROP`, found keyword `TABLE`"},
        {"MATCH (n {a 1}) RETURN n", "12..13: expected `:` after property key"},
        {"RETURN 1 UNION", "14..14: expected a clause to begin a query body"},
        {"; RETURN 1", "0..1: expected a clause to begin a query body"},
        {"MATCH (n)", "9..9: read-only query is missing a `RETURN` or `FINISH` clause"},
        {"CALL { MATCH (n) RETURN n }", "27..27: read-only query is missing a `RETURN` or `FINISH` clause"},
        {"OPTIONAL (n) RETURN n",
         "0..8: expected `MATCH`, `WITH`, `UNWIND`, `FOR`, `FILTER`, `INSERT`/`CREATE`, `SET`, `REMOVE`, `DELETE`, "
         "`CALL`, `RETURN`, or `FINISH`, found keyword `OPTIONAL`"},
        {"DETACH n", "0..6: expected `MATCH`, `WITH`, `UNWIND`, `FOR`, `FILTER`, `INSERT`/`CREATE`, `SET`, `REMOVE`, "
                     "`DELETE`, `CALL`, `RETURN`, or `FINISH`, found keyword `DETACH`"},
        {"CALL (a", "5..6: expected a name, found `(`"},
        {"UNWIND [1, 2] x RETURN x", "14..15: expected keyword `AS`, found identifier `x`"},
        {"LET a 1 RETURN a", "6..7: expected `=` after LET binding name"},
        {"MATCH (n) SET n.p 1", "18..19: expected `=`, `+=`, or `:` after SET target, found integer `1`"},
        {"RETURN *", "7..8: expected an expression, found `*`"},
        {"MATCH (a)<-[r]->(b) RETURN a", "14..16: expected `-` to close incoming edge pattern"},
        {"MATCH (a)-[r](b) RETURN a", "13..14: expected `->` or `-` to close edge pattern"},
        {"MATCH (a)-[*1..2 r]->(b) RETURN a", "17..18: expected `]` to close edge body"},
        {"MATCH (n:A:B) RETURN n", "10..11: expected `)` to close node pattern"},
        {"MATCH (n:) RETURN n", "9..10: expected a label name, `%`, `!`, or `(`, found `)`"},
        {"MATCH (match) RETURN 1", "7..12: expected `)` to close node pattern"},
        {"MATCH (n {a: 1,}) RETURN n", "15..16: expected a name, found `}`"},
        {"MATCH SHORTEST GROUPS (a) RETURN a", "15..21: `SHORTEST GROUPS` requires an integer count"},
        {"MATCH SHORTEST 4294967296 (a) RETURN a", "15..25: shortest-path count must fit in u32"},
        {"MATCH ANY 4294967296 (a) RETURN a", "10..20: ANY count must fit in u32"},
        {"MATCH ANY p = (a)-->(b) RETURN p", "6..9: expected `(` to open node pattern"},
        {"MATCH TRAIL ACYCLIC (a) RETURN a", "12..19: expected `(` to open node pattern"},
        {"MATCH ANY 2 PATHS (a) RETURN a", "12..17: expected `(` to open node pattern"},
        {"MATCH ((a)-->(b)){2}-->(c) RETURN a",
         "20..21: expected `MATCH`, `WITH`, `UNWIND`, `FOR`, `FILTER`, `INSERT`/`CREATE`, `SET`, `REMOVE`, "
         "`DELETE`, `CALL`, `RETURN`, or `FINISH`, found `-`"},
        {"MATCH (n) WHERE EXISTS { (a)-->(b) WHERE a.x > 1 } RETURN n",
         "35..40: expected `MATCH`, `WITH`, `UNWIND`, `FOR`, `FILTER`, `CALL`, `RETURN`, or `}`, found keyword `WHERE`"},
        {"RETURN EXISTS { }", "16..17: `EXISTS { }` requires at least one clause or a pattern"},
        {"CALL { } RETURN 1", "7..8: `EXISTS { }` requires at least one clause or a pattern"},
        {"RETURN EXISTS { INSERT (a) }",
         "16..22: expected `MATCH`, `WITH`, `UNWIND`, `FOR`, `FILTER`, `CALL`, `RETURN`, or `}`, found keyword `INSERT`"},
        {"RETURN EXISTS { MATCH (a)", "25..25: unexpected end of input inside `EXISTS { … }` subquery"},
        {"USE f(1", "7..7: unterminated USE function argument list"},
        {"START TRANSACTION MATCH (n) RETURN n", "36..36: expected `COMMIT` or `ROLLBACK` to close transaction"},
        {"WHEN x RETURN 1", "7..13: expected keyword `THEN`, found keyword `RETURN`"},
        {"DROP GRAPH match", "11..16: expected a path segment name, found keyword `MATCH`"},
        {"CREATE CONSTRAINT c FOR (p:Person) REQUIRE p.email IS NULL",
         "54..58: expected `UNIQUE` or `NOT NULL`, found keyword `NULL`"},
        {"CREATE GRAPH g {", "16..16: unterminated graph-type body — expected `}`"},
        {"CREATE GRAPH TYPE t", "19..19: expected a path segment name, found end of input"},
        {"CREATE INDEX FOR (n Person) ON (n.name)", "20..26: expected `:` before label"},
    };
    // Comparing the full message means a new clause keyword in the parser's expectation lists has
    // to be added to the rows above.
    for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.expected) << c.text;
}

// UnexpectedEof is not simply "the error lies at the end". A query that stops after `MATCH (n)`
// and an operator without its right side also fail at the end of the text, yet both are Syntax
// errors.
TEST(GqlParser, ErrorKinds) {
    EXPECT_EQ(parse("RETURN 1 UNION").error().kind, ParseErrorKind::UnexpectedEof);
    EXPECT_EQ(parse("USE f(1").error().kind, ParseErrorKind::UnexpectedEof);
    EXPECT_EQ(parse("MATCH (n)").error().kind, ParseErrorKind::Syntax);
    EXPECT_EQ(parse("RETURN 1 +").error().kind, ParseErrorKind::Syntax);
}

// Programs that must parse, compared against "ok" so that a failure shows the error and its span.
// A writing query needs no RETURN, unlike a bare `MATCH (n)`. `SHORTEST` and `TRAIL` are accepted
// in both orders.
TEST(GqlParser, AcceptedPrograms) {
    for (std::string_view text :
         {"MATCH (n) DELETE n", "MATCH (n) SET n.x = 1", "INSERT (n)", "CALL db.labels()", "MATCH (n) FINISH",
          "CREATE (n:Person)", "FILTER WHERE x > 1 RETURN 1", "MATCH (a)-[r:T*1..2 {w: 1}]->(b) RETURN a",
          "MATCH ANY SHORTEST TRAIL p = (a)-->(b) RETURN p", "MATCH TRAIL ANY SHORTEST (a)-->(b) RETURN a",
          "MATCH ALL SHORTEST PATHS (a)-->(b) RETURN a", "MATCH (n:Order {order: 1}) RETURN n",
          "MATCH (n {}) RETURN n", "RETURN a LIMIT 1", "CREATE GRAPH g { NODE TYPE Person }",
          "CREATE GRAPH g { (a:A)-[:R]->(b:B) }", "DROP INDEX match", "CREATE INDEX idx FOR (n:Person) ON (m.name)",
          "CALL db.index.fulltext.queryNodes('i', 'q') YIELD node AS n, score", "USE f(x + (1, 2), [3])"}) {
        EXPECT_EQ(error_of(text), "ok") << text;
    }
}

// Checks how statements are split, and then the span and contents of the statements that hold
// others.
TEST(GqlParser, ProgramsAndSeparators) {
    // Prints the statement count, then one word for each separator with its yield fields, as in "2
    // yield a=b c". An alias follows the field after an equals sign.
    auto kinds = [](std::string_view text) {
        auto p = parse(text);
        if (!p) return "ERR " + p.error().message;
        std::string out = std::to_string(p->statements.size());
        for (const auto& s : p->separators) {
            // Seq covers both a semicolon and two statements that simply follow each other; Next
            // and NextYield need the word NEXT.
            out += s.kind == Separator::Kind::Seq ? " seq" : s.kind == Separator::Kind::Next ? " next" : " yield";
            // Yield items must be present exactly when the kind is NextYield, so code that reads
            // them can rely on the kind alone.
            EXPECT_EQ(s.items.has_value(), s.kind == Separator::Kind::NextYield);
            if (s.items)
                for (const auto& item : *s.items) out += " " + item.field + (item.alias ? "=" + *item.alias : "");
        }
        return out;
    };
    // A separator is recorded between two statements. Repeated semicolons fold into one, and the
    // separator left is the strongest seen: `; NEXT` counts as next, and `NEXT NEXT YIELD a` as
    // yield.
    EXPECT_EQ(kinds("MATCH (n) RETURN n; MATCH (m) RETURN m"), "2 seq");
    EXPECT_EQ(kinds("MATCH (n) RETURN n; ; MATCH (m) RETURN m"), "2 seq");
    EXPECT_EQ(kinds("MATCH (n) RETURN n MATCH (m) RETURN m"), "2 seq");
    EXPECT_EQ(kinds("RETURN 1 NEXT RETURN 2"), "2 next");
    EXPECT_EQ(kinds("RETURN 1; NEXT RETURN 2"), "2 next");
    EXPECT_EQ(kinds("RETURN 1 NEXT; RETURN 2"), "2 next");
    EXPECT_EQ(kinds("RETURN 1 NEXT NEXT YIELD a RETURN 2"), "2 yield a");
    EXPECT_EQ(kinds("RETURN 1 NEXT YIELD a AS b, c MATCH (n) RETURN n"), "2 yield a=b c");
    // RETURN is taken as a yield field, so the next statement begins at a.
    EXPECT_EQ(kinds("RETURN 1 NEXT YIELD RETURN a"), "ERR expected `MATCH`, `WITH`, `UNWIND`, `FOR`, `FILTER`, "
                                                   "`INSERT`/`CREATE`, `SET`, `REMOVE`, `DELETE`, `CALL`, `RETURN`, "
                                                   "or `FINISH`, found identifier `a`");
    // A trailing semicolon or NEXT with nothing after it leaves no separator, so a program of one
    // statement has an empty separator list.
    EXPECT_EQ(kinds("RETURN 1;"), "1");
    EXPECT_EQ(kinds("RETURN 1 NEXT"), "1");
    EXPECT_EQ(kinds(""), "0");
    EXPECT_EQ(kinds("  -- nothing"), "0");
    // A transaction block and a WHEN chain each count as one statement, with their inner
    // statements held inside the node.
    EXPECT_EQ(kinds("START TRANSACTION READ ONLY MATCH (n) RETURN n COMMIT"), "1");
    EXPECT_EQ(kinds("WHEN x THEN MATCH (n) RETURN n ELSE RETURN 1 END WHEN"), "1");
    EXPECT_EQ(kinds("WHEN x THEN RETURN 1 END"), "ERR expected `MATCH`, `WITH`, `UNWIND`, `FOR`, `FILTER`, "
                                                 "`INSERT`/`CREATE`, `SET`, `REMOVE`, `DELETE`, `CALL`, `RETURN`, or "
                                                 "`FINISH`, found keyword `END`");

    // The semicolon here lies inside the block, so it separates the block's two statements and not
    // the program's.
    auto p = parse("START TRANSACTION READ ONLY MATCH (n) RETURN n; RETURN 2 COMMIT");
    ASSERT_TRUE(p);
    const auto& block = std::get<TransactionBlock>(p->statements[0].node);
    EXPECT_TRUE(block.read_only);
    EXPECT_EQ(block.statements.size(), 2u);
    // The span runs from START through COMMIT, the full 63 bytes of the text.
    EXPECT_EQ(block.span, (Span{0, 63}));
    // A block may be empty, and without READ ONLY the flag stays false.
    auto rb = parse("START TRANSACTION ROLLBACK");
    ASSERT_TRUE(rb);
    EXPECT_FALSE(std::get<TransactionBlock>(rb->statements[0].node).read_only);

    // The first query is stored apart from the branches joined to it, so four RETURNs give three
    // entries in unions.
    auto u = parse("RETURN 1 UNION ALL RETURN 2 UNION DISTINCT RETURN 3 UNION RETURN 4");
    ASSERT_TRUE(u);
    const auto& q = std::get<UnionQuery>(u->statements[0].node);
    ASSERT_EQ(q.unions.size(), 3u);
    EXPECT_TRUE(q.unions[0].all);
    EXPECT_FALSE(q.unions[1].all);
    // Plain UNION means the same as UNION DISTINCT, so both leave the flag false.
    EXPECT_FALSE(q.unions[2].all);
    // A branch's span starts at its UNION keyword: 9 for the first one, ending at 27 after `RETURN
    // 2`.
    EXPECT_EQ(q.unions[0].span, (Span{9, 27}));

    // USE arguments are kept as source spans, not as expressions. The comma inside `(1, 2)` does
    // not split, so there are two arguments and the first is the ten bytes from 6 to 16.
    auto use = parse("USE f(x + (1, 2), [3])");
    ASSERT_TRUE(use);
    const auto& call = *std::get<pelmanor::Box<UseCall>>(std::get<UseStatement>(use->statements[0].node).target.kind);
    ASSERT_EQ(call.args.size(), 2u);
    EXPECT_EQ(call.args[0], (Span{6, 16}));
    auto qualified = parse("USE a.b.c");
    ASSERT_TRUE(qualified);
    const auto& us = std::get<UseStatement>(qualified->statements[0].node);
    // For a dotted target the name holds the first segment, while the target keeps the three
    // parts.
    EXPECT_EQ(us.name, "a");
    EXPECT_EQ(std::get<UseQualified>(us.target.kind).parts.size(), 3u);
}

// Requires a first statement that is a query starting with MATCH. The result refers into the
// program, which must outlive it.
const MatchClause& first_match(const Program& p) {
    return std::get<MatchClause>(std::get<UnionQuery>(p.statements.at(0).node).first.clauses.at(0).node);
}

// The chain of a pattern: "s" for a step (with its direction), "g{min,max}" for a group.
std::string chain_of(const PathPattern& pattern) {
    // Unnamed nodes print as "_", including the empty start node put before a group that opens the
    // pattern.
    std::string out = pattern.start.variable.value_or("_");
    for (const auto& el : pattern.chain) {
        if (const auto* step = std::get_if<PathStep>(&el.node)) {
            const char* dir = step->edge.direction == EdgeDirection::Outgoing   ? "->"
                              : step->edge.direction == EdgeDirection::Incoming ? "<-"
                                                                                : "--";
            out += fmt::format(" {} {}", dir, step->node.variable.value_or("_"));
        } else {
            const auto& g = std::get<PathGroup>(el.node);
            // The doubled braces are fmt's escape for literal ones. An absent maximum prints as
            // "inf", and the inner pattern is printed by the same function, so nested groups show
            // their full structure.
            out += fmt::format(" g{{{},{}}}[{}]", g.quantifier.min,
                               g.quantifier.max ? std::to_string(*g.quantifier.max) : "inf", chain_of(*g.sub));
        }
    }
    return out;
}

// Covers pattern chains, how group candidates fall back, edge ranges, label precedence and the
// path prefix before a pattern.
TEST(GqlParser, PathPatterns) {
    // Without a space, `--` starts a comment, so `(a)--(b)` followed by a line break leaves just
    // `a`; the undirected edge is written `- -` here. Parentheses without a quantifier vanish when
    // they open the pattern. Empty braces give {0,0}, and a missing minimum becomes 0.
    const std::vector<Case> cases = {
        {"MATCH (a)-[r:KNOWS]->(b) RETURN a", "a -> b"},
        {"MATCH (a)<--(b) RETURN a", "a <- b"},
        {"MATCH (a)- -(b) RETURN a", "a -- b"},
        {"MATCH (a)--(b)\nRETURN a", "a"},
        {"MATCH ((a)-->(b)) RETURN a", "a -> b"},
        {"MATCH ((a)-[r]->(b) WHERE r.w > 1){1,3} RETURN a", "_ g{1,3}[a -> b]"},
        {"MATCH (a)((x)-[r]->(y)){2,}-->(z) RETURN a", "a g{2,inf}[x -> y] -> z"},
        {"MATCH (a)((x)-->(y))(b) RETURN a", "ERR"},
        {"MATCH (a)((x)-->(y)){2}(b) RETURN a", "ERR"},
        {"MATCH (a)((x)-->(y)){,3} RETURN a", "a g{0,3}[x -> y]"},
        {"MATCH (a)((x)-->(y)){} RETURN a", "a g{0,0}[x -> y]"},
        {"MATCH (a)((x)-->(y))+ RETURN a", "a g{1,inf}[x -> y]"},
        {"MATCH (a)((x)-->(y))* RETURN a", "a g{0,inf}[x -> y]"},
        {"MATCH (a)((x)-->(y))? RETURN a", "a g{0,1}[x -> y]"},
        {"MATCH (a)((x)-->(y)){2} RETURN a", "a g{2,2}[x -> y]"},
    };
    for (const auto& c : cases) {
        auto p = parse(c.text);
        // chain_of() must not run on a failed parse, so a refusal is reduced to "ERR" and its
        // position is checked separately below.
        const std::string got = p ? chain_of(first_match(*p).patterns.at(0)) : "ERR";
        EXPECT_EQ(got, c.expected) << c.text;
    }
    // The group candidates that fall back leave the clause level to reject what follows.
    EXPECT_EQ(error_of("MATCH (a)((x)-->(y))(b) RETURN a").substr(0, 7), "9..10: ");
    // An inner WHERE is refused in a group that follows a node, although the same WHERE is
    // accepted in a group that opens the pattern.
    EXPECT_EQ(error_of("MATCH (a)((x)-->(y) WHERE x.k = 1){2} RETURN a").substr(0, 7), "9..10: ");
    // Here the group itself is taken, as the error has moved past `{2}` to offset 23: a node
    // cannot follow a group without an edge.
    EXPECT_EQ(error_of("MATCH (a)((x)-->(y)){2}(b) RETURN a").substr(0, 9), "23..24: e");
    // A brace quantifier without its closing brace is no quantifier: the cursor goes back to the group.
    EXPECT_EQ(error_of("MATCH (a)((x)-->(y)){1,3 RETURN a").substr(0, 7), "9..10: ");
    // Parentheses that open a pattern are valid without a quantifier, so they are kept and the
    // error falls on the brace at 17, not on the group.
    EXPECT_EQ(error_of("MATCH ((x)-->(y)){1,3 RETURN x").substr(0, 8), "17..18: ");

    auto head = parse("MATCH ((a)-[r]->(b) WHERE r.w > 1){1,3} RETURN a");
    ASSERT_TRUE(head);
    const auto& pattern = first_match(*head).patterns[0];
    // A pattern that begins with a group has no written start node. An empty one stands in its
    // place, with a span of zero length at 6 where the group begins.
    EXPECT_EQ(pattern.start.span, (Span{6, 6}));
    const auto& group = std::get<PathGroup>(pattern.chain[0].node);
    EXPECT_TRUE(group.sub->inner_where.has_value());
    // The group's span includes its quantifier: 28 bytes of parentheses and content from 6, then
    // five bytes of `{1,3}`, ending at 39.
    EXPECT_EQ(group.span, (Span{6, 39}));

    // After `*2..` the brace must be read as the property map and not as an upper bound or
    // quantifier, so the minimum is 2, the maximum stays absent and the properties are present.
    auto e = parse("MATCH p = (a)-[r:T*2..{w: 1}]->(b) RETURN p");
    ASSERT_TRUE(e);
    const auto& m = first_match(*e);
    ASSERT_TRUE(m.patterns[0].variable);
    EXPECT_EQ(*m.patterns[0].variable, "p");
    const auto& edge = std::get<PathStep>(m.patterns[0].chain[0].node).edge;
    ASSERT_TRUE(edge.quantifier);
    EXPECT_EQ(edge.quantifier->min, 2u);
    EXPECT_FALSE(edge.quantifier->max);
    EXPECT_TRUE(edge.properties);

    // Prints both bounds of an edge range, with "-" for one that is absent. The range text must
    // parse and contain a star, since the result is used without a test.
    auto quant = [](std::string_view q) {
        auto p = parse(fmt::format("MATCH (a)-[{}]->(b) RETURN a", q));
        const auto& ed = std::get<PathStep>(first_match(*p).patterns[0].chain[0].node).edge;
        return fmt::format("{},{}", ed.quantifier->min ? std::to_string(*ed.quantifier->min) : "-",
                           ed.quantifier->max ? std::to_string(*ed.quantifier->max) : "-");
    };
    // A bare star leaves both bounds absent on an edge, whereas the star after a group is recorded
    // as minimum 0.
    EXPECT_EQ(quant("*"), "-,-");
    EXPECT_EQ(quant("*2"), "2,2");
    EXPECT_EQ(quant("*1..3"), "1,3");
    EXPECT_EQ(quant("*..3"), "-,3");
    EXPECT_EQ(quant("*2.."), "2,-");
    // Reversed bounds are kept as written. The parser neither swaps nor refuses them, so later
    // stages must expect a minimum above the maximum.
    EXPECT_EQ(quant("*3..1"), "3,1");
    // This is the largest bound accepted, and a single number fills both ends of the range.
    EXPECT_EQ(quant("*4294967295"), "4294967295,4294967295");

    // Puts a label expression into a node pattern and prints what the slot gives back. The
    // expression is read inside the callback and turned into a string there, so nothing refers to
    // the program after the lambda returns.
    auto labels = [](std::string_view l) {
        auto p = parse(fmt::format("MATCH (n:{}) RETURN n", l));
        return p ? first_match(*p).patterns[0].start.label_expr.with_expr([](const LabelExpr& l) { return show(l); })
                 : "ERR";
    };
    // `!` binds tightest, then `&`, then `|`, and parentheses override this without leaving a node
    // of their own.
    EXPECT_EQ(labels("A|B&C"), "(| A (& B C))");
    EXPECT_EQ(labels("!A&B"), "(& !A B)");
    EXPECT_EQ(labels("(A|B)&C"), "(& (| A B) C)");
    EXPECT_EQ(labels("%"), "%");
    // A run of the same operator becomes one node with three operands, not nested pairs.
    EXPECT_EQ(labels("A|B|C"), "(| A B C)");

    // Prints the path mode, selector kind and count as numbers. These are raw enum values, so
    // reordering either enum changes the expected strings below.
    auto selector = [](std::string_view text) {
        auto p = parse(text);
        if (!p) return std::string("ERR");
        const auto& mc = first_match(*p);
        return fmt::format("{} {} {}", static_cast<int>(mc.path_mode), static_cast<int>(mc.path_selector.kind),
                           mc.path_selector.count);
    };
    EXPECT_EQ(selector("MATCH (a) RETURN a"), "0 0 0");
    EXPECT_EQ(selector("MATCH DIFFERENT RELATIONSHIPS (a) RETURN a"), "2 0 0");
    EXPECT_EQ(selector("MATCH REPEATABLE ELEMENTS (a) RETURN a"), "1 0 0");
    EXPECT_EQ(selector("MATCH SHORTEST 3 GROUPS (a)-->(b) RETURN a"), "0 7 3");
    EXPECT_EQ(selector("MATCH SHORTEST 2 PATHS (a)-->(b) RETURN a"), "0 6 2");
    EXPECT_EQ(selector("MATCH ANY 2 (a)-->(b) RETURN a"), "0 2 2");
    // Bare ANY has its own kind and a count of 0, so code reading the count must look at the kind
    // first; `ANY 2` is kind 2 with count 2.
    EXPECT_EQ(selector("MATCH ANY (a)-->(b) RETURN a"), "0 1 0");
    EXPECT_EQ(selector("MATCH ACYCLIC ANY SHORTEST (a)-->(b) RETURN a"), "3 4 0");
}

TEST(GqlParser, ClausesAndCatalog) {
    // Returns the clauses of the first query by value, because the parsed program ends with the
    // lambda. A refused text gives an empty list, which the size checks or at() calls below turn
    // into a failure.
    auto body = [](std::string_view text) -> std::vector<Clause> {
        auto p = parse(text);
        if (!p) return {};
        return std::get<UnionQuery>(p->statements[0].node).first.clauses;
    };
    auto sub = body("CALL { RETURN 1 } CALL () { RETURN 1 } CALL (a, b) { RETURN 1 } RETURN 1");
    ASSERT_EQ(sub.size(), 4u);
    // Three forms must stay distinct: no parentheses leaves imports absent, `()` gives an empty
    // list, and `(a, b)` gives two names. Treating the first two alike would lose what the query
    // wrote.
    EXPECT_FALSE(std::get<CallSubqueryClause>(sub[0].node).imports);
    EXPECT_EQ(std::get<CallSubqueryClause>(sub[1].node).imports->size(), 0u);
    EXPECT_EQ(std::get<CallSubqueryClause>(sub[2].node).imports->size(), 2u);

    auto set = body("MATCH (n) SET n.p = 1, n += {a: 1}, n:A:B REMOVE n.p, n:A DETACH DELETE a, b");
    ASSERT_EQ(set.size(), 4u);
    const auto& items = std::get<SetClause>(set[1].node).items;
    EXPECT_TRUE(std::holds_alternative<SetProperty>(items[0].node));
    EXPECT_TRUE(std::holds_alternative<SetMerge>(items[1].node));
    // In SET, `n:A:B` is one item carrying two labels, although the same colon chain is refused in
    // a node pattern.
    EXPECT_EQ(std::get<SetLabels>(items[2].node).labels, (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(std::holds_alternative<RemoveLabels>(std::get<RemoveClause>(set[2].node).items[1].node));
    const auto& del = std::get<DeleteClause>(set[3].node);
    EXPECT_TRUE(del.detach);
    EXPECT_EQ(del.targets.size(), 2u);
    // The clause span starts at DETACH, offset 58, not at the DELETE that follows it.
    EXPECT_EQ(del.span.start, 58u);

    auto ret = body("RETURN a AS b ORDER BY b DESC, c ASCENDING SKIP 1 LIMIT 2");
    const auto& r = std::get<ReturnClause>(ret.at(0).node);
    ASSERT_TRUE(r.tail);
    EXPECT_EQ(r.tail->order_by.size(), 2u);
    EXPECT_EQ(r.tail->order_by[0].direction, SortDirection::Desc);
    // A sort item's span covers its direction word: `c ASCENDING` runs from 31 to 42.
    EXPECT_EQ(r.tail->order_by[1].span, (Span{31, 42}));
    EXPECT_TRUE(r.tail->skip && r.tail->limit);

    auto call = body("CALL db.index.fulltext.queryNodes('i', 'q') YIELD node AS n, score");
    // CALL clauses are held in a box inside the clause variant, hence the extra dereference.
    const auto& c = *std::get<pelmanor::Box<CallClause>>(call.at(0).node);
    // The dotted procedure name is split into segments and keeps its case, as `queryNodes` shows.
    EXPECT_EQ(c.name, (std::vector<std::string>{"db", "index", "fulltext", "queryNodes"}));
    EXPECT_EQ(c.args.size(), 2u);
    EXPECT_EQ(c.yields.size(), 2u);

    // A typed graph body: one node type with two properties and one edge type, which makes two
    // elements.
    auto g = parse("CREATE GRAPH g { NODE Person :Person { name STRING NOT NULL, age INT | FLOAT }, EDGE KNOWS :KNOWS }");
    ASSERT_TRUE(g);
    const auto& cg = std::get<CreateGraph>(g->statements[0].node);
    const auto& gb = std::get<GraphTypeBody>(cg.type_spec->form);
    ASSERT_TRUE(gb.elements);
    ASSERT_EQ(gb.elements->size(), 2u);
    EXPECT_TRUE((*gb.elements)[0].properties[0].not_null);
    // A type with alternatives is stored as a list, so `INT | FLOAT` gives a vector of two where a
    // single type would hold another alternative of the variant.
    EXPECT_EQ(std::get<std::vector<PropertyValueType>>((*gb.elements)[0].properties[1].value_type.kind).size(), 2u);
    EXPECT_TRUE((*gb.elements)[1].is_edge);

    auto skipped = parse("CREATE GRAPH g { NODE TYPE Person }");
    ASSERT_TRUE(skipped);
    const auto& sb = std::get<GraphTypeBody>(std::get<CreateGraph>(skipped->statements[0].node).type_spec->form);
    // This body is accepted, but no elements are built from it. Code that walks the elements must
    // test the optional first.
    EXPECT_FALSE(sb.elements);
    // What remains is the text between the braces, spaces included: from 16, just after the
    // opening brace, to 34, where the closing one stands.
    EXPECT_EQ(sb.content_span, (Span{16, 34}));

    auto copy = parse("CREATE GRAPH g LIKE h AS COPY OF src");
    ASSERT_TRUE(copy);
    const auto& co = std::get<GraphTypeCopyOf>(std::get<CreateGraph>(copy->statements[0].node).type_spec->form);
    EXPECT_EQ(co.source.segments, (std::vector<std::string>{"src"}));
    // The forms nest in the order written: COPY OF is the outer form, and the LIKE before it is
    // kept as its inner one.
    EXPECT_TRUE(std::holds_alternative<GraphTypeLike>(co.inner->form));

    auto two = parse("CREATE GRAPH IF NOT EXISTS g ANY");
    EXPECT_FALSE(two) << "ANY begins a second statement, which is no query";

    auto drop = parse("DROP GRAPH /a/b");
    ASSERT_TRUE(drop);
    // The leading slash sets the absolute flag instead of becoming a segment of the path.
    EXPECT_TRUE(std::get<DropGraph>(drop->statements[0].node).path.absolute);
    auto cons = parse("CREATE CONSTRAINT c FOR (p:Person) REQUIRE p.email IS NOT NULL");
    ASSERT_TRUE(cons);
    const auto& cc = std::get<CreateConstraint>(cons->statements[0].node);
    // `IS NOT NULL` sets this flag; the label and property come from the FOR and REQUIRE parts.
    EXPECT_TRUE(cc.not_null);
    EXPECT_EQ(cc.label, "Person");
    EXPECT_EQ(cc.property, "email");
}

// The inputs drive the parser's recursion through parentheses, lists, label negation, NOT, WHEN
// and CALL. Each path has to count its depth, since one that did not could exhaust the stack
// instead of returning an error.
TEST(GqlParser, NestingLimitIsAnErrorNotACrash) {
    for (const std::string& text :
         {"RETURN " + std::string(100000, '(') + "1" + std::string(100000, ')'),
          "RETURN " + std::string(100000, '['),
          "MATCH (n:" + std::string(100000, '!') + "A) RETURN n",
          [] { std::string s = "RETURN "; for (int i = 0; i < 50000; ++i) s += "NOT "; return s + "1"; }(),
          [] { std::string s; for (int i = 0; i < 50000; ++i) s += "WHEN x THEN "; return s + "RETURN 1"; }(),
          [] { std::string s; for (int i = 0; i < 50000; ++i) s += "CALL { "; return s + "RETURN 1"; }()}) {
        auto p = parse(text);
        ASSERT_FALSE(p);
        // The depth error must come before other complaints: several inputs also lack their
        // closing brackets, but the parser stops long before it could notice.
        EXPECT_EQ(p.error().message, "query is nested too deeply");
    }
    // Ninety nested parentheses must still parse, so the limit cannot be lowered below that
    // without failing here.
    EXPECT_TRUE(parse("RETURN " + std::string(90, '(') + "1" + std::string(90, ')')));
}

// Changes a copied program at several depths, inside the group, its sub-pattern and the WHERE
// tree, and then checks that the original kept its values.
TEST(GqlParser, DeepCopySharesNothing) {
    auto p = parse("MATCH (a)((x)-[r]->(y) ){1,3}-->(z) WHERE a.k = [1, {m: x.p}] RETURN CASE a WHEN 1 THEN 2 END AS c");
    ASSERT_TRUE(p);
    // The copy is made before any change, and the mutable references below all point into it.
    Program copy = *p;
    auto& group = std::get<PathGroup>(
        std::get<MatchClause>(std::get<UnionQuery>(copy.statements[0].node).first.clauses[0].node).patterns[0].chain[0].node);
    group.quantifier = PathQuantifier{2, 2};
    // The sub-pattern sits behind a pointer, so this write would show up in the original if the
    // copy had taken over the pointer alone.
    group.sub->start.variable = "changed";
    auto& where = *std::get<MatchClause>(std::get<UnionQuery>(copy.statements[0].node).first.clauses[0].node).where_clause;
    // The copy's comparison becomes `<>`, while the original must still print with `=`.
    std::get<Binary>(where.node).op = BinaryOp::Neq;

    const auto& original = first_match(*p);
    const auto& og = std::get<PathGroup>(original.patterns[0].chain[0].node);
    EXPECT_EQ(og.quantifier, (PathQuantifier{1, 3}));
    EXPECT_EQ(og.sub->start.variable, "x");
    EXPECT_EQ(show(*original.where_clause), "(= (. a k) [1 {m:(. x p)}])");
    // Besides the values, the addresses are compared, which rules out two programs sharing one
    // sub-pattern.
    EXPECT_NE(og.sub.get(), group.sub.get());
    // The RETURN item was not touched, so both trees must print it alike; this shows that the copy
    // is complete as well as separate.
    EXPECT_EQ(show(only_return(copy).items[0].expr), show(only_return(*p).items[0].expr));
}

// A property's base and a pattern's label are kept in compact forms where they can be: what a reader
// gets back (the base expression and its span, the variable, the key, the label expression and its span)
// must be what was written, whichever form holds it.
TEST(GqlParser, CompactBasesAndLabelsGiveBackWhatWasWritten) {
    // The names of 40, 255 and 256 characters step over the largest length that one byte can
    // count, so a name on either side of that boundary must read back the same.
    const std::string long_name(40, 'v');
    const std::string longest(255, 'w');
    const std::string too_long(256, 'u');
    // One property access together with what each accessor must return for it: the printed tree,
    // the variable if the base is one, the key and the base's span.
    struct Base {
        std::string expression;
        std::string shown;
        std::optional<std::string> variable;  // the base as a variable name, if it is one
        std::string key;
        // Counted from the start of the full text, so a base that opens the expression begins at
        // 7, after "RETURN ".
        Span base_span;
    };
    // A quoted name is returned without its backticks, but its span includes them: `a b` in
    // backticks covers 7 to 12. Parenthesised, parameter and nested bases are no variables, so
    // base_variable() must be empty while with_base() still yields the expression.
    const std::vector<Base> cases = {
        {"n.k", "(. n k)", "n", "k", Span{7, 8}},
        {"person.birthdayX", "(. person birthdayX)", "person", "birthdayX", Span{7, 13}},
        {long_name + ".a_rather_long_key", "(. " + long_name + " a_rather_long_key)", long_name, "a_rather_long_key",
         Span{7, 47}},
        {longest + ".k", "(. " + longest + " k)", longest, "k", Span{7, 262}},
        {too_long + ".k", "(. " + too_long + " k)", too_long, "k", Span{7, 263}},
        {"`a b`.k", "(. a b k)", "a b", "k", Span{7, 12}},
        {"n . k", "(. n k)", "n", "k", Span{7, 8}},
        {"n.`k k`", "(. n k k)", "n", "k k", Span{7, 8}},
        {"n.a.b", "(. (. n a) b)", std::nullopt, "b", Span{7, 10}},
        {"(n).k", "(. (paren n) k)", std::nullopt, "k", Span{7, 10}},
        {"$p.k", "(. $p k)", std::nullopt, "k", Span{7, 9}},
    };
    for (const Base& c : cases) {
        auto p = parse("RETURN " + c.expression);
        ASSERT_TRUE(p) << c.expression;
        // Taken by value before the original is replaced, so the checks below test the copied
        // storage.
        const Program copy = *p;
        p = parse("RETURN 0");  // the copy must not lean on the original's storage
        const Expr& e = only_return(copy).items.at(0).expr;
        EXPECT_EQ(show(e), c.shown) << c.expression;
        const auto& access = std::get<PropertyAccess>(e.node);
        EXPECT_EQ(access.base_variable(), c.variable) << c.expression;
        EXPECT_EQ(access.key(), c.key) << c.expression;
        // The base is lent to a callback and not returned, so its span is read inside the call and
        // handed out by value.
        EXPECT_EQ(access.with_base([](const Expr& b) { return b.span(); }), c.base_span) << c.expression;
        // The access as a whole starts where its base starts, whichever form holds the base.
        EXPECT_EQ(e.span().start, 7u) << c.expression;
    }

    // A node pattern, its label expression as printed by show(), and the span of the label
    // expression without the colon before it.
    struct Labels {
        std::string node;
        std::string shown;
        Span span;
    };
    // In `(a:Person)` the parenthesis is at 6 and the colon at 8, so the label spans 9 to 15. For
    // a quoted label the span takes in the backticks, 8 to 18, though the name comes back without
    // them.
    const std::vector<Labels> labels = {
        {"(a:Person)", "Person", Span{9, 15}},
        {"(:`Odd name`)", "Odd name", Span{8, 18}},
        {"(a:A&B)", "(& A B)", Span{9, 12}},
        {"(a:A|!B)", "(| A !B)", Span{9, 13}},
        {"(a:%)", "%", Span{9, 10}},
        {"(a:" + long_name + ")", long_name, Span{9, 49}},
    };
    for (const Labels& c : labels) {
        auto p = parse("MATCH " + c.node + " RETURN 1");
        ASSERT_TRUE(p) << c.node;
        const Program copy = *p;
        // Assigning a new result destroys the first program, so the label read next must come from
        // the copy's own storage.
        p = parse("RETURN 0");
        const LabelSlot& slot = first_match(copy).patterns[0].start.label_expr;
        // The slot converts to true when a label was written; with_expr() is called after this has
        // been checked.
        ASSERT_TRUE(slot) << c.node;
        EXPECT_EQ(slot.with_expr([](const LabelExpr& l) { return show(l); }), c.shown) << c.node;
        EXPECT_EQ(slot.with_expr([](const LabelExpr& l) { return l.span(); }), c.span) << c.node;
    }
    auto edge = parse("MATCH (a)-[r:KNOWS]->(b) RETURN 1");
    ASSERT_TRUE(edge);
    // The step is copied out by value because the next line replaces the program it came from; a
    // reference would dangle.
    const PathStep step = std::get<PathStep>(first_match(*edge).patterns[0].chain[0].node);
    edge = parse("RETURN 0");
    EXPECT_EQ(step.edge.label_expr.with_expr([](const LabelExpr& l) { return show(l); }), "KNOWS");
    // A node written without a label leaves its slot empty, even though the edge of the same step
    // has one.
    EXPECT_FALSE(step.node.label_expr);
}

}  // namespace

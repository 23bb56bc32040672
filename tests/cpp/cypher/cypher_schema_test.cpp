// Index and constraint commands, SHOW and ANALYZE GRAPH, the Cypher-like rendering of expressions, inlined
// first-column statement calls and the Unicode case mapping of function and type names.

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>

#include "cypher/parser/expr_text.h"
#include "cypher/parser/parser.h"

namespace pelmanor {
namespace {

// The statement's kind as rendered (without the mode), or the error's text form.
std::string kind_text(std::string_view text) {
    auto s = parse_query(text);
    if (!s) return s.error().to_string();
    std::string full = debug_string(*s);
    // The head fixes the mode to Run, so a text with an EXPLAIN or PROFILE prefix does not match
    // it and comes back whole. If the rendering of Statement changes, this constant and the tail
    // length below must change with it.
    constexpr std::string_view kHead = "Statement { mode: Run, kind: ";
    if (full.rfind(kHead, 0) != 0) return full;
    // The head has 29 characters, and the 2 taken off at the end are the closing space and brace.
    // "Statement { mode: Run, kind: ShowIndexes }" has 42, so the 42 - 29 - 2 = 11 characters from
    // offset 29 remain: "ShowIndexes".
    return full.substr(kHead.size(), full.size() - kHead.size() - 2);
}

// One table row for both helpers below: expect_kinds parses text as it stands, while expect_errors
// first takes the mark out of it. expected owns its characters because some rows build it at run
// time, such as the one for SHOW VECTOR INDEXES.
struct Case {
    const char* text;
    std::string expected;  // kind_text, or the error message
};

void expect_kinds(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(kind_text(c.text), c.expected) << c.text;
}

// Errors given as a text with "¦" where the error must be reported.
void expect_errors(const std::vector<Case>& cases) {
    // In UTF-8 the mark takes two bytes, so it is cut out by kMark.size() and not as one
    // character. A leftover byte would end up in the query and shift the offsets after it.
    constexpr std::string_view kMark = "¦";
    for (const auto& c : cases) {
        std::string_view marked = c.text;
        // The mark's byte offset is also the expected error offset, because the text before it
        // does not change when it is removed. In "CREATE INDEX IF ¦NOT EXISTS" the mark is at 16,
        // and after the removal NOT starts at 16. The search finds the first mark, so a row needs
        // exactly one.
        std::size_t at = marked.find(kMark);
        // The ASSERT macros return from this helper, not from the test: a row without a mark, or
        // one that parses, skips the rest of its table, while later tables of the same test still
        // run.
        ASSERT_NE(at, std::string_view::npos) << marked;
        std::string text(marked.substr(0, at));
        text += marked.substr(at + kMark.size());
        auto s = parse_query(text);
        ASSERT_FALSE(s) << text << " parsed: " << debug_string(*s);
        EXPECT_EQ(s.error().message(), c.expected) << text;
        EXPECT_EQ(s.error().position(), at) << text;
    }
}

// Names left out are generated, with a prefix for each syntax: ON :Person(name) gives
// idx_Person_name, the FOR form gives index_Person_name_age with the properties appended, and the
// EDGE form gives eidx_KNOWS or eidx_KNOWS_since. A parameter used as a name is kept inside the
// name string itself, marked by the word param between two U+0001 characters.
TEST(CypherSchema, IndexCommands) {
    // The first property goes to property and the others to more_properties. A relationship
    // pattern gives CreateEdgeIndex whichever way its arrow points, also for TEXT. In OPTIONS,
    // unknown keys and their nested values are skipped, keys match in either case, and a repeated
    // key overrides the earlier one: dimensions 3 followed by 4 gives Some(4). The quantization
    // string 'yes' gives Some(false), not an error, and an analyzer that is not a string (5) gives
    // None.
    expect_kinds({
        {"CREATE INDEX ON :Person(name)",
         R"(CreateIndex { name: "idx_Person_name", label: "Person", property: "name", more_properties: [], )"
         R"(if_not_exists: false })"},
        {"CREATE INDEX FOR (p:Person) ON (p.name, p.age)",
         R"(CreateIndex { name: "index_Person_name_age", label: "Person", property: "name", )"
         R"(more_properties: ["age"], if_not_exists: false })"},
        {"create index by_name if not exists for (p:Person) on (p.name)",
         R"(CreateIndex { name: "by_name", label: "Person", property: "name", more_properties: [], )"
         R"(if_not_exists: true })"},
        {"CREATE INDEX my_idx IF NOT EXISTS FOR ()-[r:KNOWS]-() ON (r.since)",
         R"(CreateEdgeIndex { name: "my_idx", edge_type: "KNOWS", property: Some("since"), more_properties: [], )"
         R"(if_not_exists: true })"},
        {"CREATE RANGE INDEX FOR ()<-[r:KNOWS]-() ON (r.since)",
         R"(CreateEdgeIndex { name: "index_KNOWS_since", edge_type: "KNOWS", property: Some("since"), )"
         R"(more_properties: [], if_not_exists: false })"},
        {"CREATE INDEX $name FOR (n:L) ON (n.p)",
         R"(CreateIndex { name: "\u{1}param\u{1}name", label: "L", property: "p", more_properties: [], )"
         R"(if_not_exists: false })"},
        {"CREATE TEXT INDEX t FOR ()-[r:T]->() ON (r.p)",
         R"(CreateEdgeIndex { name: "t", edge_type: "T", property: Some("p"), more_properties: [], )"
         R"(if_not_exists: false })"},
        {"CREATE TEXT INDEX t IF NOT EXISTS FOR (n:L) ON (n.p) OPTIONS {indexProvider: 'x', a: {b: [1, {c: "
         "2}]}}",
         R"(CreateTextIndex { name: "t", label: "L", property: "p", if_not_exists: true })"},
        {"CREATE POINT INDEX p FOR (n:Place) ON (n.loc) OPTIONS {indexConfig: {x: 1}}",
         R"(CreatePointIndex { name: "p", label: "Place", property: "loc", if_not_exists: false })"},
        {"CREATE VECTOR INDEX v FOR (n:Doc) ON n.embedding",
         R"(CreateVectorIndex { name: "v", label: "Doc", property: "embedding", dimensions: None, )"
         R"(similarity: "cosine", quantization: None, if_not_exists: false })"},
        {"CREATE VECTOR INDEX v IF NOT EXISTS FOR (n:Doc) ON (n.embedding) OPTIONS {indexConfig: "
         "{'vector.dimensions': 384, 'vector.similarity_function': 'Euclidean'}}",
         R"(CreateVectorIndex { name: "v", label: "Doc", property: "embedding", dimensions: Some(384), )"
         R"(similarity: "Euclidean", quantization: None, if_not_exists: true })"},
        {"CREATE VECTOR INDEX v FOR (n:Doc) ON (n.e) OPTIONS {indexConfig: {'vector.quantization.enabled': "
         "'yes'}}",
         R"(CreateVectorIndex { name: "v", label: "Doc", property: "e", dimensions: None, )"
         R"(similarity: "cosine", quantization: Some(false), if_not_exists: false })"},
        {"CREATE VECTOR INDEX v FOR (n:Doc) ON (n.e) OPTIONS {other: [1, 2], indexConfig: "
         "{VECTOR.DIMENSIONS: 3, "
         "vector.quantization.enabled: 'TRUE', vector.dimensions: 4, `x`: {y: 1}}}",
         R"(CreateVectorIndex { name: "v", label: "Doc", property: "e", dimensions: Some(4), )"
         R"(similarity: "cosine", quantization: Some(true), if_not_exists: false })"},
        {"CREATE FULLTEXT INDEX f FOR (n:A|:B) ON EACH [n.title, n.body] OPTIONS {indexConfig: "
         "{'fulltext.analyzer': 'english', 'fulltext.eventually_consistent': true}}",
         R"(CreateFulltextIndex { name: "f", labels: ["A", "B"], properties: ["title", "body"], )"
         R"(analyzer: Some("english"), if_not_exists: false })"},
        {"CREATE FULLTEXT INDEX f IF NOT EXISTS FOR (n:A|C) ON [n.t] OPTIONS {indexConfig: "
         "{'fulltext.analyzer': 5}}",
         R"(CreateFulltextIndex { name: "f", labels: ["A", "C"], properties: ["t"], analyzer: None, )"
         R"(if_not_exists: true })"},
        {"CREATE EDGE INDEX ON :KNOWS",
         R"(CreateEdgeIndex { name: "eidx_KNOWS", edge_type: "KNOWS", property: None, more_properties: [], )"
         R"(if_not_exists: false })"},
        {"CREATE EDGE INDEX ON :KNOWS(since)",
         R"(CreateEdgeIndex { name: "eidx_KNOWS_since", edge_type: "KNOWS", property: Some("since"), )"
         R"(more_properties: [], if_not_exists: false })"},
        {"DROP INDEX $n IF EXISTS", R"(DropIndex { name: "\u{1}param\u{1}n", if_exists: true })"},
        {"DROP INDEX i", R"(DropIndex { name: "i", if_exists: false })"},
        {"DROP EDGE INDEX eidx_KNOWS", R"(DropEdgeIndex { name: "eidx_KNOWS" })"},
        {"DROP CONSTRAINT c if exists;", R"(DropConstraint { name: "c", if_exists: true })"},
    });
    // IF and FOR can themselves be read as index names. In the first row IF is taken as the name
    // and the parser then wants FOR, so the error falls on NOT; CREATE VECTOR INDEX FOR (n:Doc)
    // fails on the parenthesis for the same reason. Composite properties are refused after their
    // list has been read, and a text that ends too early reports its own length as the offset.
    expect_errors({
        {"CREATE INDEX IF ¦NOT EXISTS FOR (n:L) ON (n.p)", "expected For, found Not"},
        {"CREATE TEXT INDEX t FOR (n:L) ON (n.a, n.b)¦",
         "composite properties are not supported for this index type"},
        {"CREATE INDEX i FOR (n:L) ON (n.p) ¦OPTIONS {}", "unexpected token after query: Ident(\"OPTIONS\")"},
        {"CREATE TEXT INDEX t FOR ()-[r:T]-() ON (r.p) ¦OPTIONS {}",
         "unexpected token after query: Ident(\"OPTIONS\")"},
        {"CREATE LOOKUP INDEX ¦FOR (n) ON EACH labels(n)",
         "LOOKUP INDEX is not required — Pelmanor indexes labels and relationship types automatically"},
        {"CREATE VECTOR INDEX v FOR (n:Doc) ON (n.e) OPTIONS {indexConfig: {'vector.dimensions': ¦0}}",
         "vector.dimensions must be a positive integer, found Integer(0)"},
        {"CREATE VECTOR INDEX v FOR (n:Doc) ON (n.e) OPTIONS {indexConfig: {'vector.dimensions': ¦'3'}}",
         "vector.dimensions must be a positive integer, found StringLit(\"3\")"},
        {"CREATE VECTOR INDEX v FOR (n:Doc) ON (n.e) OPTIONS {indexConfig: {'vector.similarity_function': "
         "¦cosine}}",
         "vector.similarity_function must be a string, found Ident(\"cosine\")"},
        {"CREATE VECTOR INDEX v FOR (n:Doc) ON (n.e) OPTIONS {indexConfig: {'vector.quantization.enabled': "
         "¦1}}",
         "vector.quantization.enabled must be a boolean, found Integer(1)"},
        {"CREATE VECTOR INDEX v FOR (n:Doc) ON (n.e) OPTIONS {indexConfig: ¦5}",
         "expected LBrace, found Integer(5)"},
        {"CREATE VECTOR INDEX v FOR (n:Doc) ON (n.e) OPTIONS {indexConfig: {x: 1}¦",
         "expected RBrace, found Eof"},
        {"CREATE VECTOR INDEX v FOR (n:Doc) ON (n.e) OPTIONS {¦5: 1}",
         "expected option key, found Integer(5)"},
        {"CREATE VECTOR INDEX v FOR (n:A¦|B) ON (n.e)",
         "multi-label vector indexes are not supported yet — create one index per label"},
        {"CREATE VECTOR INDEX v FOR (¦)-[r:R]-() ON (r.e)",
         "relationship vector indexes are not supported yet — vector indexes are node-only"},
        {"CREATE VECTOR INDEX FOR ¦(n:Doc) ON n.e", "expected For, found LParen"},
        {"CREATE VECTOR INDEX v FOR (n:Doc) ON (n.e¦", "expected RParen, found Eof"},
        {"CREATE FULLTEXT INDEX f FOR (¦)-[r:R]-() ON EACH [r.p]",
         "relationship full-text indexes are not supported yet — full-text indexes are node-only"},
        {"CREATE FULLTEXT INDEX f FOR (n:A) ON EACH [n.t] OPTIONS {indexConfig: {a: 1}¦",
         "expected RBrace, found Eof"},
        {"CREATE FULLTEXT INDEX f FOR (n:A) ON EACH ¦(n.t)", "expected LBracket, found LParen"},
        {"DROP EDGE INDEX ¦$n", "expected name, found Parameter(\"n\")"},
        {"DROP EDGE INDEX e ¦IF EXISTS", "unexpected token after query: Ident(\"IF\")"},
        {"DROP INDEX i IF ¦NOT EXISTS", "expected Exists, found Not"},
        {"CREATE INDEX FOR (n:L) ON (n.p ¦n.q)", "expected RParen, found Ident(\"n\")"},
        {"CREATE INDEX FOR (n:L) ON (n¦)", "expected Dot, found RParen"},
        {"CREATE INDEX FOR ()-[r:R]-¦[() ON (r.p)", "expected LParen, found LBracket"},
        {"CREATE INDEX FOR ()-[¦:R]-() ON (r.p)", "expected name, found Colon"},
        {"CREATE INDEX ON :L(¦match)", "expected name, found Match"},
    });
}

// Node and relationship constraints share one statement kind. KEY, NODE KEY and RELATIONSHIP KEY
// are all rendered as NODE KEY, so is_relationship is what tells them apart.
TEST(CypherSchema, ConstraintCommands) {
    // Renders the expected text for the next table. The name c, the property p and if_not_exists:
    // false are fixed, so rows that differ there are spelled out further down. rel switches both
    // the name (R or L) and the flag. more must already be in rendered form, as it is inserted
    // unchanged: R"(["q"])" gives more_properties: ["q"].
    auto constraint = [](const char* kind, bool rel = false, const char* more = "[]") {
        return std::string(R"(CreateConstraint { name: "c", label_or_type: ")") + (rel ? "R" : "L") +
               R"(", property: "p", more_properties: )" + more + R"(, constraint_kind: ")" + kind +
               R"(", is_relationship: )" + (rel ? "true" : "false") + ", if_not_exists: false }";
    };
    // The type after IS :: is reduced to a canonical name: INT becomes INTEGER, bool becomes
    // BOOLEAN, and the two spaces in local  datetime shrink to one. LIST and VECTOR lose their
    // element type and size, and both become TYPE LIST. A trailing | NULL leaves no trace in the
    // result.
    const std::pair<const char*, std::string> cases[] = {
        {"CREATE CONSTRAINT c FOR (n:L) REQUIRE n.p IS UNIQUE", constraint("UNIQUE")},
        {"CREATE CONSTRAINT c FOR (n:L) REQUIRE (n.p, n.q) IS NODE KEY",
         constraint("NODE KEY", false, R"(["q"])")},
        {"CREATE CONSTRAINT c FOR (n:L) REQUIRE (n.p, n.q) IS UNIQUE",
         constraint("UNIQUE", false, R"(["q"])")},
        {"CREATE CONSTRAINT c FOR (n:L) REQUIRE (n.p) IS NOT NULL", constraint("NOT NULL")},
        {"CREATE CONSTRAINT c FOR (n:L) REQUIRE n.p IS KEY", constraint("NODE KEY")},
        {"CREATE CONSTRAINT c FOR ()-[r:R]-() REQUIRE r.p IS RELATIONSHIP KEY", constraint("NODE KEY", true)},
        {"CREATE CONSTRAINT c FOR ()-[r:R]->() REQUIRE r.p IS NOT NULL", constraint("NOT NULL", true)},
        {"CREATE CONSTRAINT c FOR (n:L) REQUIRE n.p IS :: INT", constraint("TYPE INTEGER")},
        {"CREATE CONSTRAINT c FOR (n:L) REQUIRE n.p IS :: bool", constraint("TYPE BOOLEAN")},
        {"CREATE CONSTRAINT c FOR (n:L) REQUIRE n.p IS :: LIST<STRING NOT NULL>", constraint("TYPE LIST")},
        {"CREATE CONSTRAINT c FOR (n:L) REQUIRE n.p IS :: VECTOR<FLOAT32>(3)", constraint("TYPE LIST")},
        {"CREATE CONSTRAINT c FOR (n:L) REQUIRE n.p IS :: STRING | NULL", constraint("TYPE STRING")},
        {"CREATE CONSTRAINT c FOR (n:L) REQUIRE n.p IS :: local  datetime",
         constraint("TYPE LOCAL DATETIME")},
        {"CREATE CONSTRAINT c FOR (n:L) REQUIRE n.p IS :: Zoned Time | null", constraint("TYPE ZONED TIME")},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(kind_text(text), expected) << text;
    expect_kinds({
        {"CREATE CONSTRAINT $c IF NOT EXISTS FOR (n:L) REQUIRE n.p IS UNIQUE",
         R"(CreateConstraint { name: "\u{1}param\u{1}c", label_or_type: "L", property: "p", more_properties: [], )"
         R"(constraint_kind: "UNIQUE", is_relationship: false, if_not_exists: true })"},
        {"DROP CONSTRAINT $c IF EXISTS", R"(DropConstraint { name: "\u{1}param\u{1}c", if_exists: true })"},
    });
    // An unknown type is reported at offset 0, with its words joined in the message (LOCAL DATE
    // TIME STAMP), while a bad union member is reported at its own token. In LIST<LIST<INTEGER>>
    // the first > already ends the type, so the second is left over as a trailing token. CREATE
    // CONSTRAINT FOR takes FOR as the constraint's name and then finds no keyword.
    expect_errors({
        {"CREATE CONSTRAINT c FOR (p:Person) REQUIRE (p.a, p.b) IS NOT NULL¦",
         "composite constraints support only IS UNIQUE and IS [NODE|RELATIONSHIP] KEY"},
        {"CREATE CONSTRAINT c FOR (n:L) REQUIRE n.p IS :: STRING | ¦INTEGER",
         "only `| NULL` is supported in IS :: type unions"},
        {"¦CREATE CONSTRAINT c FOR (n:L) REQUIRE n.p IS :: FOO",
         "unknown property type `FOO` in IS :: constraint"},
        {"¦CREATE CONSTRAINT c FOR (n:L) REQUIRE n.p IS :: LOCAL DATE TIME STAMP",
         "unknown property type `LOCAL DATE TIME STAMP` in IS :: constraint"},
        {"CREATE CONSTRAINT c FOR (n:L) REQUIRE n.p IS :: LIST<LIST<INTEGER>¦>",
         "unexpected token after query: Gt"},
        {"CREATE CONSTRAINT FOR ¦(n:L) REQUIRE n.p IS UNIQUE", "expected For, found LParen"},
        {"CREATE CONSTRAINT c FOR (n:L) REQUIRE n.p IS NODE ¦UNIQUE",
         "expected KEY after NODE/RELATIONSHIP in constraint"},
        {"CREATE CONSTRAINT c FOR (n:L) REQUIRE n.p IS ¦NULL",
         "expected UNIQUE, NOT NULL, or :: <TYPE> after IS"},
        {"CREATE CONSTRAINT c FOR (n:L) REQUIRE n.p IS ::¦", "expected a type name after `IS ::`"},
        {"CREATE CONSTRAINT c FOR (n:L) REQUIRE n.p IS :: LIST<INTEGER¦", "expected Gt, found Eof"},
        {"CREATE CONSTRAINT c FOR (n:L) REQUIRE n.p IS NOT ¦UNIQUE", "expected Null, found Unique"},
        {"CREATE CONSTRAINT c FOR (n:L) ¦ASSERT n.p IS UNIQUE", "expected Require, found Ident(\"ASSERT\")"},
        {"CREATE CONSTRAINT c FOR (n:L) REQUIRE n.p ¦UNIQUE", "expected Is, found Unique"},
        {"CREATE CONSTRAINT c IF NOT EXISTS FOR (n¦) REQUIRE n.p IS UNIQUE", "expected Colon, found RParen"},
    });
}

// A plain SHOW gives a kind without fields, such as ShowIndexes, while a type word, YIELD or WHERE
// gives the general Show. Code that handles one form must expect the other as well.
TEST(CypherSchema, ShowAndAnalyzeCommands) {
    // The word between SHOW and INDEXES turns into a comparison of the type column with that word
    // in upper case. It has a field apart from where_clause, so a WHERE written in the query can
    // stand beside it.
    const char* vector_filter = R"(Some(Comparison(Variable("type"), [(Eq, Literal(String("VECTOR")))])))";
    // After YIELD, LIMIT may come before ORDER BY, and both fields are filled. A reserved word
    // such as match may be a YIELD column but not an alias, as the error table below shows.
    // source_text holds the column as written, also when an alias is given.
    expect_kinds({
        {"SHOW INDEXES", "ShowIndexes"},
        {"SHOW INDEX", "ShowIndexes"},
        {"SHOW ALL INDEXES", "ShowIndexes"},
        {"show all index;", "ShowIndexes"},
        {"SHOW CONSTRAINT", "ShowConstraints"},
        {"SHOW constraints", "ShowConstraints"},
        {"SHOW FUNCTION", "ShowFunctions"},
        {"SHOW PROCEDURES", "ShowProcedures"},
        {"SHOW TX", "ShowTransactions"},
        {"SHOW TRANSACTION", "ShowTransactions"},
        {"SHOW TRANSACTIONS", "ShowTransactions"},
        {"SHOW SETTING", "ShowSettings"},
        {"SHOW VECTOR INDEXES",
         std::string(R"(Show { what: Indexes, yield_clause: None, return_clause: None, )"
                     R"(where_clause: None, type_filter: )") +
             vector_filter + " }"},
        {"show fulltext index",
         R"(Show { what: Indexes, yield_clause: None, return_clause: None, where_clause: None, type_filter: )"
         R"(Some(Comparison(Variable("type"), [(Eq, Literal(String("FULLTEXT")))])) })"},
        {"SHOW SETTINGS WHERE name = 'x'",
         R"(Show { what: Settings, yield_clause: None, return_clause: None, where_clause: )"
         R"(Some(Comparison(Variable("name"), [(Eq, Literal(String("x")))])), type_filter: None })"},
        {"SHOW FUNCTIONS YIELD * LIMIT 5 ORDER BY name",
         R"(Show { what: Functions, yield_clause: Some(ShowYield { items: All, order_by: Some([SortItem { expr: )"
         R"(Variable("name"), ascending: true }]), skip: None, limit: Some(Literal(Integer(5))), where_clause: )"
         R"(None }), return_clause: None, where_clause: None, type_filter: None })"},
        {"SHOW INDEXES YIELD match AS m, type RETURN m",
         R"(Show { what: Indexes, yield_clause: Some(ShowYield { items: Explicit([ProjectionItem { expr: )"
         R"(Variable("match"), alias: Some("m"), source_text: Some("match") }, ProjectionItem { expr: )"
         R"(Variable("type"), alias: None, source_text: Some("type") }]), order_by: None, skip: None, limit: )"
         R"(None, where_clause: None }), return_clause: Some(ReturnClause { distinct: false, items: )"
         R"(Explicit([ProjectionItem { expr: Variable("m"), alias: None, source_text: Some("m") }]), )"
         R"(order_by: None, skip: None, limit: None }), where_clause: None, type_filter: None })"},
        {"ANALYZE GRAPH", "AnalyzeGraph { labels: [] }"},
        {"ANALYZE GRAPH LABEL Person, Movie", R"(AnalyzeGraph { labels: ["Person", "Movie"] })"},
    });
    // The tail parts land in their fields.
    auto s = parse_query("SHOW TEXT INDEXES YIELD name, type AS t WHERE t = 'RANGE' SKIP 1 RETURN name");
    ASSERT_TRUE(s);
    const auto* show = s->as<Statement::Show>();
    ASSERT_TRUE(show && show->yield_clause && show->return_clause && show->type_filter);
    EXPECT_EQ(show->yield_clause->items.items.size(), 2u);
    // A WHERE after YIELD belongs to the yield clause and leaves Show's own where_clause empty;
    // that field is filled by a WHERE directly after the command, as in SHOW SETTINGS WHERE name =
    // 'x'. The TEXT filter and t = 'RANGE' are not merged.
    EXPECT_TRUE(show->yield_clause->where_clause && show->yield_clause->skip);
    EXPECT_FALSE(show->where_clause);
    // A command that fits no SHOW or ANALYZE form is refused at offset 0, not at the word that
    // breaks it: SHOW ALL CONSTRAINTS fails at SHOW. Once a form is recognised, errors move to the
    // token concerned, and a second LIMIT or WHERE, or an ORDER BY without YIELD, is left over as
    // a trailing token.
    expect_errors({
        {"SHOW PROCEDURES YIELD name LIMIT 1 ¦LIMIT 2", "unexpected token after query: Limit"},
        {"SHOW INDEXES WHERE true ¦WHERE false", "unexpected token after query: Where"},
        {"¦SHOW ALL CONSTRAINTS", "unexpected token: Show"},
        {"¦SHOW", "unexpected token: Show"},
        {"¦ANALYZE Person", "unexpected token: Analyze"},
        {"ANALYZE GRAPH LABEL ¦1", "expected name, found Integer(1)"},
        {"SHOW INDEXES YIELD x AS ¦match", "expected name, found Match"},
        {"SHOW INDEXES YIELD ¦1", "expected name, found Integer(1)"},
        {"SHOW INDEXES ¦ORDER BY name", "unexpected token after query: Order"},
    });
}

// The fatal ASSERT macros need a function that returns void, so this helper records a failure with
// EXPECT and returns a null literal, which lets the caller go on with its next row. On success the
// tree is moved out of the parse result.
Expr expr(std::string_view text) {
    auto e = parse_expression(text);
    EXPECT_TRUE(e) << text << ": " << e.error().to_string();
    return e ? std::move(*e) : Expr(Literal::null());
}

// The rendering loses information and cannot be parsed back in general: (a + b) * c becomes a + b
// * c, quotes inside strings are not escaped, and 3.0 becomes 3. Kinds without a text form become
// the word expr, also when they are arguments, as in size(expr).
TEST(CypherExprText, RendersTheCommonKinds) {
    // Function names come out in lower case, and a call without arguments shows a star: rand(*).
    // Floats are written without an exponent. -9223372036854775808 is the smallest 64-bit integer,
    // whose positive counterpart does not fit the type; it stays one literal, without the space
    // that the unary minus in - x gets.
    const std::pair<const char*, const char*> cases[] = {
        {"null", "null"},
        {"true", "true"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"42", "42"},
        {"3.0", "3"},
        {"2.5", "2.5"},
        {"1e20", "100000000000000000000"},
        {"1e-7", "0.0000001"},
        {"0.1", "0.1"},
        {"'a\"b\\\\c'", "\"a\"b\\c\""},
        {"n.name", "n.name"},
        {"a.b.c", "a.b.c"},
        {"$p", "expr"},
        {"(a + b) * c", "a + b * c"},
        {"a - b / c % d ^ e || f", "a - b / c % d ^ e || f"},
        {"a AND b OR c XOR d", "a AND b OR c XOR d"},
        {"-x", "- x"},
        {"NOT a = 1", "NOT a = 1"},
        {"1 < x <= 3", "1 < x <= 3"},
        {"a <> b", "a <> b"},
        {"a >= b", "a >= b"},
        {"a > b", "a > b"},
        {"count(*)", "count(*)"},
        {"count(DISTINCT *)", "count(DISTINCT *)"},
        {"rand()", "rand(*)"},
        {"sum(DISTINCT n.x)", "sum(DISTINCT n.x)"},
        {"Coalesce(n.name, 0)", "coalesce(n.name, 0)"},
        {"x IS NULL", "x IS NULL"},
        {"x IS NOT NULL", "x IS NOT NULL"},
        {"[1, 2]", "expr"},
        {"{a: 1}", "expr"},
        {"CASE WHEN a THEN 1 END", "expr"},
        {"a IN [1, 2]", "expr"},
        {"x STARTS WITH 'a'", "expr"},
        {"x[0]", "expr"},
        {"size(x IS :: INTEGER)", "size(expr)"},
    };
    for (auto [text, expected] : cases) EXPECT_EQ(expr_to_cypher(expr(text)), expected) << text;
    // Values the parser does not produce from text.
    EXPECT_EQ(expr_to_cypher(Expr(Literal::floating(-0.0))), "-0");
    EXPECT_EQ(expr_to_cypher(Expr(Literal::floating(1.0 / 0.0))), "inf");
    EXPECT_EQ(expr_to_cypher(Expr(Literal::floating(-1.0 / 0.0))), "-inf");
    EXPECT_EQ(expr_to_cypher(Expr(Literal::floating(std::nan("")))), "NaN");
    // In plain decimals 1e300 takes a 1 and 300 further digits, so the length of 301 shows that no
    // exponent was used.
    EXPECT_EQ(expr_to_cypher(Expr(Literal::floating(1e300))).size(), 301u);
    EXPECT_EQ(expr_to_cypher(Expr(Literal::floating(-1.5e-3))), "-0.0015");
}

// The parsed form of `text` equals that of `meaning`. The column texts of projection items are left out:
// an inlined statement keeps the texts written inside its string, and its leading WITH carries none.
void expect_same_expr(std::string_view text, std::string_view meaning) {
    // The quoted part is a run of backslash pairs and of characters other than quote and
    // backslash, so an escaped quote inside a column text does not end the match early:
    // Some("a\"b") is replaced as a whole. Being static, the regex is compiled once for all calls.
    static const std::regex kSourceText(R"(source_text: Some\("(?:[^"\\]|\\.)*"\))");
    auto a = parse_expression(text);
    auto b = parse_expression(meaning);
    ASSERT_TRUE(a) << text << ": " << a.error().to_string();
    ASSERT_TRUE(b) << meaning << ": " << b.error().to_string();
    EXPECT_EQ(std::regex_replace(debug_string(*a), kSourceText, "source_text: None"),
              std::regex_replace(debug_string(*b), kSourceText, "source_text: None"))
        << text;
}

// The Single form is wrapped in head(), which takes the first element of the collected list; the
// Many form and the plain name stay a bare COLLECT. A null or absent second argument gives the
// same tree as an empty map, and the function name is matched without regard to case.
TEST(CypherInlineCall, FirstColumnCallsBecomeScopedCollectSubqueries) {
    // The inner query always starts with a scope-closing WITH, so outer variables do not leak in.
    expect_same_expr("apoc.cypher.runFirstColumnSingle('MATCH (m) RETURN count(m)', {})",
                     "head(COLLECT { WITH true AS __inline_scope MATCH (m) RETURN count(m) })");
    // The map's entries take the place of the __inline_scope item: {x: n.age} becomes WITH n.age
    // AS x. The value is read in the outer scope, where n exists; the body after the WITH sees x
    // and no longer n.
    expect_same_expr("apoc.cypher.runFirstColumnMany('RETURN x + 1', {x: n.age})",
                     "COLLECT { WITH n.age AS x RETURN x + 1 }");
    expect_same_expr("Apoc.Cypher.RunFirstColumn('RETURN 1', null)",
                     "COLLECT { WITH true AS __inline_scope RETURN 1 }");
    expect_same_expr("apoc.cypher.runFirstColumn('RETURN 1')",
                     "COLLECT { WITH true AS __inline_scope RETURN 1 }");
    // Inner parameters named by the map become the map's variables; others stay parameters.
    expect_same_expr(
        "apoc.cypher.runFirstColumnMany('MATCH (n:L {id: $id}) WHERE n.v > $min RETURN n.v', {id: 7})",
        "COLLECT { WITH 7 AS id MATCH (n:L {id: id}) WHERE n.v > $min RETURN n.v }");
    expect_same_expr(
        "apoc.cypher.runFirstColumnMany('UNWIND $xs AS x RETURN [y IN $xs WHERE y > x]', {xs: [1]})",
        "COLLECT { WITH [1] AS xs UNWIND xs AS x RETURN [y IN xs WHERE y > x] }");
    // Generated names of the inner statement are numbered on their own.
    expect_same_expr("apoc.cypher.runFirstColumn('MATCH (:A|B) RETURN 1', {})",
                     "COLLECT { WITH true AS __inline_scope MATCH (__lblx_1:A|B) RETURN 1 }");
    // Inside a whole statement.
    auto s = parse_query(
        "MATCH (m:P) RETURN apoc.cypher.runFirstColumnSingle('MATCH (m) RETURN count(m)', {}) AS c");
    ASSERT_TRUE(s) << s.error().to_string();

    // Messages carry the function name in lower case, whatever the query wrote. The position in
    // the last row counts within the inner statement: "RETURN (" has 8 characters, so its end is
    // position 8, not a place in the outer text.
    const std::pair<const char*, const char*> errors[] = {
        {"apoc.cypher.runFirstColumnSingle($q, {})",
         "apoc.cypher.runfirstcolumnsingle requires a string-literal statement (the query is inlined at plan "
         "time); for dynamic statements use CALL apoc.cypher.run"},
        {"apoc.cypher.runFirstColumn()",
         "apoc.cypher.runfirstcolumn requires a string-literal statement (the query is inlined at plan "
         "time); for "
         "dynamic statements use CALL apoc.cypher.run"},
        {"apoc.cypher.runFirstColumn('RETURN 1', $p)",
         "apoc.cypher.runfirstcolumn requires a map-literal params argument (values may be arbitrary "
         "expressions)"},
        {"apoc.cypher.runFirstColumnMany('RETURN 1 UNION RETURN 2', {})",
         "apoc.cypher.runfirstcolumnmany: UNION inner statements are not supported"},
        {"apoc.cypher.runFirstColumnMany('SHOW INDEXES', {})",
         "apoc.cypher.runfirstcolumnmany: inner statement must be a regular query"},
        {"apoc.cypher.runFirstColumnMany('RETURN (', {})",
         "apoc.cypher.runfirstcolumnmany: inner statement failed to parse: syntax error at position 8: "
         "unexpected "
         "token in expression: Eof"},
    };
    for (auto [text, message] : errors) {
        auto e = parse_expression(text);
        ASSERT_FALSE(e) << text;
        // The category is Semantic in the last row too, although the inner statement fails with a
        // syntax error. The offset in the outer text is not checked here.
        EXPECT_EQ(e.error().category(), CypherErrorCategory::Semantic) << text;
        EXPECT_EQ(e.error().message(), message) << text;
    }
}

TEST(CypherInlineCall, NestedInlinedStatementsAreBounded) {
    // Each level quotes the next with the other quote character; the escapes stay linear, the depth does not.
    std::string inner = "RETURN 1";
    // Level 0 puts RETURN 1 in single quotes and level 1 puts the result in double quotes, so
    // neither needs an escape. At level 2 the single quotes from level 0 are inside single quotes
    // again and must be escaped.
    for (int level = 0; level < 40; ++level) {
        std::string quoted;
        char q = level % 2 == 0 ? '\'' : '"';
        for (char c : inner) {
            // The backslash has to be escaped along with the quote, or the lexer would use up the
            // escapes of the inner levels and end their strings too early. Backslashes from
            // earlier levels are thus doubled at each further one.
            if (c == q || c == '\\') quoted.push_back('\\');
            quoted.push_back(c);
        }
        inner = std::string("RETURN apoc.cypher.runFirstColumn(") + q + quoted + q + ")";
        // The doubled backslashes push the text past this limit at level 17, so the loop ends
        // before its 40 rounds. inner has already been replaced by then, and the parser gets the
        // largest statement built.
        if (inner.size() > 100000) break;
    }
    auto s = parse_query(inner);
    ASSERT_FALSE(s);
    // The phrase is searched for instead of comparing the whole message, since an outer call can
    // put its own text in front of an inner error, as the failed-to-parse row above shows.
    EXPECT_NE(s.error().message().find("nested too deeply"), std::string::npos) << s.error().message();
}

TEST(CypherCaseMapping, FunctionAndTypeNamesUseUnicodeCase) {
    // Names outside ASCII are written in backticks.
    expect_same_expr("`ÄBS`(x)", "`äbs`(x)");
    const std::pair<const char*, const char*> calls[] = {
        {"`ÉCRIRE`(x)", "écrire"},
        {"apoc.TEXT.`Ünaccent`(x)", "apoc.text.ünaccent"},
        {"`ΣΊΣΥΦΟΣ`(x)", "σίσυφοσ"},  // per character: no final-sigma context
        {"date.`TRUNCATE`('month', d)", "date.truncate"},
    };
    for (auto [text, name] : calls) {
        auto e = parse_expression(text);
        ASSERT_TRUE(e) << text << ": " << e.error().to_string();
        ASSERT_TRUE(e->as<Expr::FunctionCall>()) << text;
        EXPECT_EQ(e->as<Expr::FunctionCall>()->name, name) << text;
    }
    // Inside LIST<...> the element type is upper-cased too and stays part of type_name, in
    // contrast to constraints, where LIST<...> is cut down to LIST.
    const std::pair<const char*, const char*> types[] = {
        {"x IS :: `ärger`", "ÄRGER"},
        {"x IS :: `straße`", "STRAẞE"},  // one character for one: ß becomes the capital sharp s
        {"x IS :: list<`ärger`>", "LIST<ÄRGER>"},
    };
    for (auto [text, name] : types) {
        auto e = parse_expression(text);
        ASSERT_TRUE(e) << text << ": " << e.error().to_string();
        ASSERT_TRUE(e->as<Expr::IsTyped>()) << text;
        EXPECT_EQ(e->as<Expr::IsTyped>()->type_name, name) << text;
    }
}

}  // namespace
}  // namespace pelmanor

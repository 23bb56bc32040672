// Whole statements: query structure, updating clauses, CALL and LOAD CSV, conditional queries, NEXT and
// UNION, prefixes and the end of a statement.

#include <gtest/gtest.h>

#include <string>

#include "cypher/parser/parser.h"

namespace pelmanor {
namespace {

// A text with one "¦" marking where the error must be reported: the text without the mark, and the mark's
// byte offset.
std::pair<std::string, std::uint64_t> marked(std::string_view text) {
    constexpr std::string_view kMark = "¦";
    std::size_t at = text.find(kMark);
    EXPECT_NE(at, std::string_view::npos) << text;
    // "RETURN 1;¦;" gives "RETURN 1;;" and 9: the mark is removed by its full byte length, two in
    // UTF-8, and the second semicolon moves to the offset where the mark stood.
    std::string plain(text.substr(0, at));
    plain += text.substr(at + kMark.size());
    return {plain, at};
}

// Both members are borrowed pointers. A message built at run time must stay alive until
// expect_errors returns, as the named strings in StructureErrors do.
struct ErrorCase {
    const char* text;  // with the mark
    const char* message;
};

void expect_errors(const std::vector<ErrorCase>& cases) {
    for (const auto& c : cases) {
        auto [text, at] = marked(c.text);
        auto s = parse_query(text);
        // A text that parses is recorded as a failure and the loop goes on, so the remaining rows
        // are still checked. The continue keeps the s.error() calls below from running on a result
        // that holds a statement.
        if (s) {
            ADD_FAILURE() << text << " parsed: " << debug_string(*s);
            continue;
        }
        // Rows for this helper must be syntax errors; one of the Semantic category fails here even
        // with the right message and offset.
        EXPECT_EQ(s.error().category(), CypherErrorCategory::Syntax) << text;
        EXPECT_EQ(s.error().message(), c.message) << text;
        EXPECT_EQ(s.error().position(), at) << text;
    }
}

// Pairs of texts that must give the same tree: the short forms and rewrites against what they mean.
void expect_same_trees(const std::vector<std::pair<const char*, const char*>>& cases) {
    // Trees are compared through their debug rendering, so two trees count as equal when they
    // print alike. A text that fails to parse ends the helper, and the rows after it are not run.
    for (const auto& [text, meaning] : cases) {
        auto a = parse_query(text);
        auto b = parse_query(meaning);
        ASSERT_TRUE(a) << text << ": " << a.error().to_string();
        ASSERT_TRUE(b) << meaning << ": " << b.error().to_string();
        EXPECT_EQ(debug_string(*a), debug_string(*b)) << text;
    }
}

// Returns a reference into s, which dangles once s is destroyed or assigned, so the tests take a
// new one after each s = parsed(...). s must hold a Query, because the result of as<> is
// dereferenced directly. With UNION this is the first branch; the others are in query.unions.
const SingleQuery& single(const Statement& s) {
    return s.as<Statement::Query>()->query.single;
}

Statement parsed(std::string_view text) {
    auto s = parse_query(text);
    EXPECT_TRUE(s) << text << ": " << s.error().to_string();
    return s ? std::move(*s) : Statement{};
}

TEST(CypherStatement, QueryPartsAndFinalPart) {
    Statement s = parsed("MATCH (n) RETURN n");
    EXPECT_TRUE(single(s).parts.empty());
    EXPECT_EQ(single(s).final_part.clauses.size(), 1u);
    EXPECT_TRUE(single(s).final_part.return_clause);

    // A WITH closes a query part. MATCH (n) WITH n becomes parts[0], whose clause list holds just
    // the MATCH, as the WITH is not counted among the clauses. The second MATCH is then the one
    // clause of final_part.
    s = parsed("MATCH (n) WITH n MATCH (n)-->(m) RETURN m");
    ASSERT_EQ(single(s).parts.size(), 1u);
    EXPECT_EQ(single(s).parts[0].clauses.size(), 1u);
    EXPECT_EQ(single(s).final_part.clauses.size(), 1u);

    // Bodies that end without RETURN.
    for (const char* text :
         {"CREATE (n)", "MATCH (n) DELETE n", "MATCH (n) FINISH", "MATCH (n) SET n.a = 1", "CALL db.labels()",
          "CALL db.labels() YIELD label", "CALL { MATCH (n) RETURN n }", "FOREACH (x IN [] | )", "", ";",
          "MATCH (n) REMOVE n.a"}) {
        s = parsed(text);
        // The empty text and a lone semicolon also count as a Query. The kind is asserted first
        // because single() requires one.
        ASSERT_EQ(s.kind(), StatementKind::Query) << text;
        EXPECT_FALSE(single(s).final_part.return_clause) << text;
    }
}

// LET unwinds a one-element list, which keeps one row per input row, and a later binding sees the
// earlier ones: b = a + 1 works because a is unwound first. The tree keeps no trace of the short
// form, so StructureErrors expects an unfinished LET to be reported as UNWIND.
TEST(CypherStatement, ShortFormsAreRewritten) {
    // Some rows drop what was written. CYPHER options and the USE graph name leave nothing behind,
    // and so does the retry time: ON ERROR RETRY alone equals FAIL, and RETRY FOR 3 SECONDS THEN
    // BREAK equals BREAK. A repeated ON CREATE SET replaces the earlier one instead of adding to
    // it, so the first MERGE row keeps n.b = 2 and loses n.a = 1; the same goes for ON MATCH.
    expect_same_trees({
        {"MATCH (n) FILTER n.age > 30 RETURN n", "MATCH (n) WITH * WHERE n.age > 30 RETURN n"},
        {"match (n) filter n.age > 30 return n", "MATCH (n) WITH * WHERE n.age > 30 RETURN n"},
        {"LET a = 1, b = a + 1 RETURN b", "UNWIND [1] AS a UNWIND [a + 1] AS b RETURN b"},
        {"let a = 1 RETURN a", "UNWIND [1] AS a RETURN a"},
        {"CALL db.labels() YIELD label WHERE label STARTS WITH 'A' RETURN label",
         "CALL db.labels() YIELD label WITH * WHERE label STARTS WITH 'A' RETURN label"},
        {"CALL db.labels() WHERE x RETURN x", "CALL db.labels() WITH * WHERE x RETURN x"},
        {"MATCH (n) RETURN n.x AS x NEXT RETURN x", "MATCH (n) WITH n.x AS x RETURN x"},
        {"RETURN DISTINCT 1 AS x ORDER BY x SKIP 1 LIMIT 2 NEXT MATCH (m) RETURN m, x",
         "WITH DISTINCT 1 AS x ORDER BY x SKIP 1 LIMIT 2 MATCH (m) RETURN m, x"},
        {"RETURN 1 AS a next RETURN a AS b NEXT RETURN b", "WITH 1 AS a WITH a AS b RETURN b"},
        {"CYPHER 25 runtime = slotted RETURN 1", "RETURN 1"},
        {"CYPHER planner=cost debug=1.5 RETURN 1", "RETURN 1"},
        {"USE mydb.sub RETURN 1", "RETURN 1"},
        {"RETURN 1;", "RETURN 1"},
        {"CALL (*) { RETURN 1 AS x } RETURN x", "CALL { RETURN 1 AS x } RETURN x"},
        {"CALL { CREATE (n) } IN TRANSACTIONS", "CALL { CREATE (n) } IN TRANSACTION ON ERROR FAIL"},
        {"CALL { CREATE (n) } IN TRANSACTIONS ON ERROR RETRY",
         "CALL { CREATE (n) } IN TRANSACTIONS ON ERROR FAIL"},
        {"CALL { CREATE (n) } IN TRANSACTIONS ON ERROR RETRY FOR 3 SECONDS THEN BREAK",
         "CALL { CREATE (n) } IN TRANSACTIONS ON ERROR BREAK"},
        {"CALL { CREATE (n) } IN TRANSACTIONS OF 5 ROW", "CALL { CREATE (n) } IN TRANSACTIONS OF 5"},
        {"SET (n).a = 1", "SET n.a = 1"},
        {"MERGE (n) ON CREATE SET n.a = 1 ON CREATE SET n.b = 2", "MERGE (n) ON CREATE SET n.b = 2"},
        {"MERGE (n) ON MATCH SET n.a = 1 ON CREATE SET n.c = 3 ON MATCH SET n.b = 2",
         "MERGE (n) ON CREATE SET n.c = 3 ON MATCH SET n.b = 2"},
    });
}

TEST(CypherStatement, ModesAndPrefixes) {
    // The mode is a field beside the kind, so EXPLAIN and PROFILE also go with schema and SHOW
    // commands and leave their kind as it was. The CYPHER prefix may stand before or after the
    // mode word.
    EXPECT_EQ(parsed("EXPLAIN MATCH (n) RETURN n").mode, QueryMode::Explain);
    Statement s = parsed("PROFILE CREATE INDEX ON :L(p)");
    EXPECT_EQ(s.mode, QueryMode::Profile);
    EXPECT_EQ(s.kind(), StatementKind::CreateIndex);
    EXPECT_EQ(parsed("EXPLAIN CYPHER RETURN 1").mode, QueryMode::Explain);
    EXPECT_EQ(parsed("CYPHER 5 PROFILE RETURN 1").mode, QueryMode::Profile);
    EXPECT_EQ(parsed("RETURN 1").mode, QueryMode::Run);
    s = parsed("EXPLAIN SHOW INDEXES");
    EXPECT_EQ(s.mode, QueryMode::Explain);
    EXPECT_EQ(s.kind(), StatementKind::ShowIndexes);
}

TEST(CypherStatement, UnionBranchesKeepTheirFlags) {
    Statement s = parsed("RETURN 1 AS a UNION RETURN 2 AS a UNION ALL RETURN 3 AS a");
    const auto& q = s.as<Statement::Query>()->query;
    // Three branches give two entries, because the first stays in query.single. The flag sits with
    // the branch to the right of its keyword: unions[0] is RETURN 2 after a plain UNION, and
    // unions[1] is RETURN 3 after UNION ALL.
    ASSERT_EQ(q.unions.size(), 2u);
    EXPECT_FALSE(q.unions[0].all);
    EXPECT_TRUE(q.unions[1].all);
}

TEST(CypherStatement, StructureErrors) {
    const char* conclude =
        "Query cannot conclude with {} (must be a RETURN clause, a FINISH clause, an update clause, a unit "
        "subquery call, or a procedure call with no YIELD)";
    auto concl = [&](const char* what) {
        std::string m = conclude;
        return m.replace(m.find("{}"), 2, what);
    };
    // The table below stores the c_str() pointers of these strings, so they are named variables
    // that outlive the call.
    std::string match = concl("MATCH"), unwind = concl("UNWIND"), with = concl("WITH"),
                csv = concl("LOAD CSV");
    // An unfinished query is reported at its end, or at the semicolon, under the clause it was
    // rewritten to: FILTER and the WHERE after CALL appear as WITH. A USE with no graph name after
    // it is not read as a prefix and fails as an unexpected word at offset 0. One semicolon ends
    // the statement; whatever follows it, even a second one, is an error.
    expect_errors({
        {"MATCH (n)¦", match.c_str()},
        {"OPTIONAL MATCH (n)¦", match.c_str()},
        {"MATCH (n) ¦;", match.c_str()},
        {"RETURN 1 UNION MATCH (m)¦", match.c_str()},
        {"UNWIND [1] AS x¦", unwind.c_str()},
        {"LET a = 1¦", unwind.c_str()},
        {"MATCH (n) WITH n¦", with.c_str()},
        {"MATCH (n) FILTER n.x > 1¦", with.c_str()},
        {"CALL db.labels() YIELD label WHERE label = 'A'¦", with.c_str()},
        {"LOAD CSV FROM 'f' AS r¦", csv.c_str()},
        {"MATCH (n) ¦42", "unexpected token: Integer(42)"},
        {"¦SHOW ALL CONSTRAINTS", "unexpected token: Show"},
        {"¦ANALYZE Person", "unexpected token: Analyze"},
        {"¦USE MATCH (n) RETURN n", "unexpected token: Ident(\"USE\")"},
        {"¦USE 42 RETURN 1", "unexpected token: Ident(\"USE\")"},
        {"DETACH ¦n", "expected Delete, found Ident(\"n\")"},
        {"OPTIONAL ¦CREATE (n)", "expected Match, found Create"},
        {"LET a ¦1", "expected Eq, found Integer(1)"},
        {"¦MATCH (n) NEXT RETURN 1", "NEXT requires the previous segment to end with RETURN"},
        {"RETURN 1;¦;", "unexpected token after query: Semicolon"},
        {"RETURN 1; ¦RETURN 2", "unexpected token after query: Return"},
        {"RETURN 1 ¦RETURN 2", "unexpected token after query: Return"},
        {"MATCH (n) RETURN n ¦WHEN true THEN RETURN 1",
         "WHEN after RETURN needs NEXT to start a new segment"},
        {"RETURN 1 UNION RETURN 1 ¦NEXT RETURN 2", "NEXT combined with UNION segments is not supported yet"},
        // Only the first segment may lead into WHEN; after a NEXT segment it is a trailing token.
        {"RETURN 1 AS x NEXT RETURN x ¦WHEN true THEN RETURN 2", "unexpected token after query: When"},
    });
    // A USE graph name that is not a name.
    expect_errors({{"USE a.¦(b) RETURN 1", "expected name, found LParen"}});
}

TEST(CypherStatement, UpdatingClauses) {
    Statement s = parsed("CREATE (a)-[:R]->(b), (c)");
    // The reference points into s and must not be used after the next assignment to s. at(0) and
    // std::get throw when the clause is absent or of another type, which gtest reports as a
    // failure of this test.
    const auto& create = std::get<CreateClause>(single(s).final_part.clauses.at(0).node);
    EXPECT_EQ(create.pattern.parts.size(), 2u);

    s = parsed("MERGE (n:L {id: 1}) ON CREATE SET n.a = 1 ON MATCH SET n.b = 2");
    const auto& merge = std::get<MergeClause>(single(s).final_part.clauses.at(0).node);
    EXPECT_TRUE(merge.on_create && merge.on_match);

    s = parsed("SET n.a = 1, n += $props, n = {b: 2}, n:A:$(x), n[$k] = 3");
    const auto& set = std::get<SetClause>(single(s).final_part.clauses.at(0).node);
    // The label chain n:A:$(x) is one item, not one per label; split up, it would make the count
    // 6. The checks below follow the written order of the items.
    ASSERT_EQ(set.items.size(), 5u);
    EXPECT_TRUE(std::holds_alternative<SetItem::Property>(set.items[0].item));
    EXPECT_TRUE(std::holds_alternative<SetItem::MergeProperties>(set.items[1].item));
    EXPECT_TRUE(std::holds_alternative<SetItem::AllProperties>(set.items[2].item));
    EXPECT_TRUE(std::holds_alternative<SetItem::Label>(set.items[3].item));
    EXPECT_TRUE(std::holds_alternative<SetItem::DynamicProperty>(set.items[4].item));

    s = parsed("SET n:A:B:$p:$(e)");
    const auto& label =
        std::get<SetItem::Label>(std::get<SetClause>(single(s).final_part.clauses.at(0).node).items[0].item);
    // Fixed label names and computed ones go to separate lists, each in written order. A bare
    // parameter $p and an expression in $(e) both count as computed.
    EXPECT_EQ(label.labels, (std::vector<std::string>{"A", "B"}));
    ASSERT_EQ(label.dynamic_labels.size(), 2u);
    EXPECT_EQ(debug_string(label.dynamic_labels[0]), "Parameter(\"p\")");
    EXPECT_EQ(debug_string(label.dynamic_labels[1]), "Variable(\"e\")");

    s = parsed("REMOVE n.a, n:A:B");
    const auto& remove = std::get<RemoveClause>(single(s).final_part.clauses.at(0).node);
    ASSERT_EQ(remove.items.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<PropertyAccess>(remove.items[0].item));
    EXPECT_EQ(std::get<RemoveItem::Label>(remove.items[1].item).labels.size(), 2u);

    s = parsed("MATCH (a), (b) DELETE a, b");
    EXPECT_EQ(std::get<DeleteClause>(single(s).final_part.clauses.at(1).node).exprs.size(), 2u);
    s = parsed("MATCH (n) DETACH DELETE n");
    EXPECT_TRUE(std::get<DeleteClause>(single(s).final_part.clauses.at(1).node).detach);

    s = parsed(
        "FOREACH (x IN [1,2] | CREATE (:N {v: x}) SET m.c = x DETACH DELETE y FOREACH (z IN x | REMOVE "
        "z.a))");
    const auto& fe = std::get<ForEachClause>(single(s).final_part.clauses.at(0).node);
    // Updates in the body have no separator between them: DETACH ends the SET before it, and
    // FOREACH ends the DELETE. The order is CREATE, SET, DELETE, FOREACH, so index 2 is the DETACH
    // DELETE and index 3 the nested loop.
    ASSERT_EQ(fe.updates.size(), 4u);
    EXPECT_EQ(fe.updates[2].kind(), ClauseKind::Delete);
    EXPECT_EQ(fe.updates[3].kind(), ClauseKind::ForEach);
    s = parsed("FOREACH (x IN [] | )");
    EXPECT_TRUE(std::get<ForEachClause>(single(s).final_part.clauses.at(0).node).updates.empty());

    // Keywords as names: ORDER is not reserved, MATCH is.
    for (const char* ok :
         {"SET n:Order", "SET n.order = 1", "REMOVE n.limit", "UNWIND [1] AS order RETURN order",
          "MATCH (count) RETURN count", "MATCH (end:L) RETURN end", "CREATE (all)"}) {
        EXPECT_EQ(parsed(ok).kind(), StatementKind::Query) << ok;
    }
    // SET takes one property level after the variable, so in n.a.b the second dot stands where =
    // was expected. The variable may be in parentheses for SET, as ShortFormsAreRewritten shows,
    // but not for REMOVE. A reading clause in a FOREACH body is refused at its own first token.
    expect_errors({
        {"MERGE (n) ON ¦DELETE SET n.a = 1", "expected CREATE or MATCH after ON, found Delete"},
        {"MERGE (n) ON MATCH ¦n.a = 1", "expected Set, found Ident(\"n\")"},
        {"SET n¦", "expected '.', '[', '=', '+=', or ':' in SET item, found Eof"},
        {"SET n.a¦.b = 1", "expected Eq, found Dot"},
        {"SET n[1 ¦2] = 3", "expected RBracket, found Integer(2)"},
        {"REMOVE n¦", "expected '.' or ':' in REMOVE item, found Eof"},
        {"REMOVE ¦(n).a", "expected name, found LParen"},
        {"REMOVE n:¦Match", "expected name, found Match"},
        {"SET n.¦match = 1", "expected name, found Match"},
        {"SET n:$(x¦", "expected RParen, found Eof"},
        {"UNWIND [1] AS ¦match RETURN 1", "expected name, found Match"},
        {"FOREACH (x IN [1] | ¦MATCH (n) SET n.a = x)",
         "FOREACH body allows only updating clauses (CREATE/SET/MERGE/REMOVE/DELETE/FOREACH), got Match"},
        {"FOREACH (x IN [1] | SET n.a = x¦", "unterminated FOREACH: expected ')'"},
        {"FOREACH (x IN [1] ¦SET n.a = x)", "expected Pipe, found Set"},
        {"FOREACH (x IN [1] | DETACH ¦SET n.a = x)", "expected Delete, found Set"},
    });
}

TEST(CypherStatement, ProcedureCalls) {
    Statement s = parsed("CALL db.labels()");
    auto call = [](const Statement& st) {
        return std::get<CallClause>(single(st).final_part.clauses.at(0).node);
    };
    // args tells two spellings apart: empty parentheses give a list that is present but empty,
    // while CALL db.labels gives no list. A check for left-out arguments must therefore look at
    // the optional, not at the size.
    EXPECT_TRUE(call(s).args && call(s).args->empty());
    EXPECT_FALSE(call(s).yield_items);
    s = parsed("CALL db.labels");
    EXPECT_FALSE(call(s).args);
    s = parsed("CALL db.labels() YIELD *");
    EXPECT_EQ(call(s).yield_items->kind, YieldItems::Kind::All);
    s = parsed("CALL db.index.vector.queryNodes('i', 5, $v) YIELD node AS n, score");
    EXPECT_EQ(call(s).procedure_name, "db.index.vector.queryNodes");
    EXPECT_EQ(call(s).args->size(), 3u);
    ASSERT_EQ(call(s).yield_items->items.size(), 2u);
    EXPECT_EQ(call(s).yield_items->items[0].alias, "n");
    EXPECT_FALSE(call(s).yield_items->items[1].alias);
    // Keywords stand as name segments and YIELD names as written.
    s = parsed("CALL apoc.create.node(['L'], {}) YIELD node AS created RETURN created");
    EXPECT_EQ(call(s).procedure_name, "apoc.create.node");
    s = parsed("CALL x.Match.Return() YIELD Count, exists");
    // Reserved words are accepted after a dot, but not as the first segment: x.Match.Return works,
    // while show.x in the table below does not. The spelling is kept, unlike that of function
    // names, which are folded to lower case.
    EXPECT_EQ(call(s).procedure_name, "x.Match.Return");
    EXPECT_EQ(call(s).yield_items->items[0].name, "Count");
    expect_errors({
        {"CALL ¦show.x()", "expected name, found Show"},
        {"CALL db.labels(1¦", "expected RParen, found Eof"},
        {"CALL db.labels() YIELD label AS ¦match", "expected name, found Match"},
    });
}

TEST(CypherStatement, CallSubqueries) {
    auto sub = [](const Statement& st) {
        return std::get<CallSubqueryClause>(single(st).final_part.clauses.at(0).node);
    };
    Statement s = parsed("CALL { MATCH (n) RETURN n } RETURN n");
    // imports has three states: absent when no scope list is written, present but empty for (),
    // and a list of names for (a, b). (*) parses to the same tree as no list, as
    // ShortFormsAreRewritten shows.
    EXPECT_FALSE(sub(s).imports);
    EXPECT_TRUE(sub(s).body.unions.empty());
    s = parsed("CALL (a, b) { RETURN a }");
    EXPECT_EQ(sub(s).imports, (std::vector<std::string>{"a", "b"}));
    s = parsed("CALL () { RETURN 1 AS x } RETURN x");
    EXPECT_TRUE(sub(s).imports && sub(s).imports->empty());
    s = parsed("CALL { RETURN 1 AS x UNION ALL RETURN 2 AS x UNION RETURN 3 AS x } RETURN x");
    ASSERT_EQ(sub(s).body.unions.size(), 2u);
    EXPECT_TRUE(sub(s).body.unions[0].all);
    EXPECT_FALSE(sub(s).body.unions[1].all);
    s = parsed("CALL { CREATE (n) } IN TRANSACTIONS OF 500 ROWS ON ERROR CONTINUE REPORT STATUS AS s");
    ASSERT_TRUE(sub(s).in_transactions);
    EXPECT_EQ(debug_string(*sub(s).in_transactions->batch_size), "Literal(Integer(500))");
    EXPECT_EQ(sub(s).in_transactions->on_error, OnErrorAction::Continue);
    EXPECT_EQ(sub(s).in_transactions->report_status, "s");
    s = parsed("CALL { CREATE (n) } IN TRANSACTIONS");
    // A batch size or status name that is left out stays absent, whereas the error action is
    // filled in as Fail and cannot be told from a written ON ERROR FAIL.
    EXPECT_FALSE(sub(s).in_transactions->batch_size);
    EXPECT_FALSE(sub(s).in_transactions->report_status);
    EXPECT_EQ(sub(s).in_transactions->on_error, OnErrorAction::Fail);
    // Nested subqueries and bodies with parts.
    s = parsed(
        "MATCH (a) CALL (a) { WITH a MATCH (a)-->(b) CALL { WITH b RETURN b AS c } RETURN c } RETURN c");
    EXPECT_EQ(single(s).final_part.clauses.at(1).kind(), ClauseKind::CallSubquery);
    // OF has to come before ON ERROR; after it, OF is no longer an option and counts as an
    // unexpected token. RETRY may fall back to CONTINUE, BREAK or FAIL, but not to another RETRY.
    // The row for the unclosed brace has a trailing blank, so the end of input is the length of
    // the text and not the end of its last token.
    expect_errors({
        {"CALL { CREATE (n) } IN TRANSACTIONS ON ERROR ¦SKIP",
         "expected CONTINUE, BREAK, RETRY, or FAIL after ON ERROR"},
        {"CALL { CREATE (n) } IN TRANSACTIONS ON ERROR CONTINUE ¦OF 10 ROWS",
         "unexpected token: Ident(\"OF\")"},
        {"CALL { CREATE (n) } IN ¦BATCHES", "expected TRANSACTIONS after IN"},
        {"CALL { CREATE (n) } IN TRANSACTIONS ON ¦FAILURE CONTINUE", "expected ERROR after ON"},
        {"CALL { CREATE (n) } IN TRANSACTIONS ON ERROR RETRY THEN ¦RETRY",
         "expected CONTINUE, BREAK, or FAIL after ON ERROR RETRY THEN"},
        {"CALL { CREATE (n) } IN TRANSACTIONS REPORT ¦AS s", "expected STATUS after REPORT"},
        {"CALL { CREATE (n) } IN TRANSACTIONS REPORT STATUS ¦s", "expected As, found Ident(\"s\")"},
        {"CALL { CREATE (n) ¦", "expected RBrace, found Eof"},
        {"CALL (a ¦b) { RETURN a }", "expected RParen, found Ident(\"b\")"},
        {"CALL (*¦, a) { RETURN a }", "expected RParen, found Comma"},
        {"CALL (a) ¦RETURN a", "expected LBrace, found Return"},
    });
}

TEST(CypherStatement, LoadCsv) {
    auto load = [](const Statement& st) {
        return std::get<LoadCsvClause>(single(st).final_part.clauses.at(0).node);
    };
    Statement s = parsed("LOAD CSV WITH HEADERS FROM 'file:///a.csv' AS row FIELDTERMINATOR ';' RETURN row");
    EXPECT_TRUE(load(s).with_headers);
    EXPECT_EQ(load(s).row_alias, "row");
    EXPECT_EQ(load(s).field_terminator, U';');
    s = parsed("LOAD CSV FROM $url AS r RETURN r");
    EXPECT_FALSE(load(s).with_headers);
    EXPECT_EQ(debug_string(load(s).url), "Parameter(\"url\")");
    EXPECT_FALSE(load(s).field_terminator);
    // One character, not one byte; escapes count as the character they stand for.
    EXPECT_EQ(load(parsed("LOAD CSV FROM 'f' AS r FIELDTERMINATOR '\u00e9' RETURN r")).field_terminator,
              U'\u00e9');
    // The C++ literal leaves a backslash and a t in the query, so it is the parser that has to
    // turn them into a tab.
    EXPECT_EQ(load(parsed("LOAD CSV FROM 'f' AS r FIELDTERMINATOR '\\t' RETURN r")).field_terminator, U'\t');
    // A separator of the wrong length is reported after its literal, at the next token or the end
    // of the text, whereas a token that is no string is reported at its own start. An empty
    // separator is refused just like one of two characters.
    expect_errors({
        {"LOAD CSV FROM 'x' AS r FIELDTERMINATOR ';;' ¦RETURN r",
         "FIELDTERMINATOR must be a single character"},
        {"LOAD CSV FROM 'x' AS r FIELDTERMINATOR ''¦", "FIELDTERMINATOR must be a single character"},
        {"LOAD CSV FROM 'x' AS r FIELDTERMINATOR ¦9", "expected string literal after FIELDTERMINATOR"},
        {"LOAD CSV ¦'x' AS r", "expected FROM after LOAD CSV"},
        {"LOAD CSV ¦WITH 'x' AS r", "expected FROM after LOAD CSV"},
        {"LOAD ¦FROM 'x' AS r", "expected Csv, found Ident(\"FROM\")"},
        {"LOAD CSV FROM 'x' ¦r", "expected As, found Ident(\"r\")"},
    });
}

// Clauses before WHEN are repeated in front of the guard in each branch, as the second row shows
// with MATCH (n). The number in __when_ is the position of the branch, and ELSE takes the next one
// after the last WHEN.
TEST(CypherStatement, ConditionalQueriesBecomeGuardedUnionBranches) {
    // A guard unwinds [true] when its condition holds and [] otherwise, so the body gets one row
    // or none. Later guards also require that the earlier conditions failed: with $x = -1 the
    // three guards give [], [true] and [], which leaves 'neg'. coalesce(..., false) makes a null
    // condition count as failed. With $x = null the first two guards are empty and ELSE returns
    // 'zero'; a bare NOT would stay null and lose that row too.
    expect_same_trees({
        {"WHEN $x > 0 THEN RETURN 'pos' AS r WHEN $x < 0 THEN RETURN 'neg' AS r ELSE RETURN 'zero' AS r",
         "UNWIND CASE WHEN $x > 0 THEN [true] ELSE [] END AS __when_0 RETURN 'pos' AS r "
         "UNION ALL UNWIND CASE WHEN $x < 0 AND NOT coalesce($x > 0, false) THEN [true] ELSE [] END AS "
         "__when_1 "
         "RETURN 'neg' AS r "
         "UNION ALL UNWIND CASE WHEN NOT coalesce($x > 0, false) AND NOT coalesce($x < 0, false) THEN [true] "
         "ELSE [] END AS __when_2 RETURN 'zero' AS r"},
        {"MATCH (n) WHEN n.age >= 18 THEN { RETURN n.name AS name } ELSE { RETURN n.name AS name }",
         "MATCH (n) UNWIND CASE WHEN n.age >= 18 THEN [true] ELSE [] END AS __when_0 RETURN n.name AS name "
         "UNION ALL MATCH (n) UNWIND CASE WHEN NOT coalesce(n.age >= 18, false) THEN [true] ELSE [] END "
         "AS __when_1 RETURN n.name AS name"},
        // The guard goes in front of the body's first clause list, also when the body has parts.
        {"MATCH (n) WITH n AS m MATCH (m)-->(k) WHEN true THEN WITH k AS j RETURN j",
         "MATCH (n) WITH n AS m MATCH (m)-->(k) UNWIND CASE WHEN true THEN [true] ELSE [] END AS __when_0 "
         "WITH k AS j RETURN j"},
        {"WHEN true THEN CREATE (n) ELSE CREATE (m)",
         "UNWIND CASE WHEN true THEN [true] ELSE [] END AS __when_0 CREATE (n) "
         "UNION ALL UNWIND CASE WHEN NOT coalesce(true, false) THEN [true] ELSE [] END AS __when_1 CREATE "
         "(m)"},
        // NEXT followed by WHEN: the previous segment is the prefix.
        {"RETURN 1 AS x NEXT WHEN x > 0 THEN RETURN x",
         "WITH 1 AS x UNWIND CASE WHEN x > 0 THEN [true] ELSE [] END AS __when_0 RETURN x"},
    });
    Statement s = parsed("WHEN true THEN RETURN 1 AS x");
    // Without ELSE no branch is added for the case where no condition holds, so a single WHEN is
    // one guarded query that may return no rows.
    EXPECT_TRUE(s.as<Statement::Query>()->query.unions.empty());
    // As the prefix is copied into each branch, an updating clause in it would stand in the query
    // once per branch. Such prefixes are refused at WHEN, also when NEXT joins them to it, and so
    // are CALL and LOAD CSV. ELSE closes the chain, which makes a WHEN after it a trailing token.
    expect_errors({
        {"CREATE (n) ¦WHEN true THEN RETURN 1 AS x",
         "conditional queries (WHEN) after updating or CALL clauses are not supported yet"},
        {"LOAD CSV FROM 'f' AS r ¦WHEN true THEN RETURN 1 AS x",
         "conditional queries (WHEN) after updating or CALL clauses are not supported yet"},
        {"MATCH (n) CALL db.labels() ¦WHEN true THEN RETURN 1 AS x",
         "conditional queries (WHEN) after updating or CALL clauses are not supported yet"},
        {"CREATE (n) RETURN n AS x NEXT ¦WHEN true THEN RETURN 1 AS x",
         "conditional queries (WHEN) after updating or CALL clauses are not supported yet"},
        {"WHEN true ¦RETURN 1 AS x", "expected Then, found Return"},
        {"WHEN true THEN { RETURN 1 AS x ¦", "expected RBrace, found Eof"},
        {"WHEN true THEN RETURN 1 AS x ELSE RETURN 2 AS x ¦WHEN false THEN RETURN 3 AS x",
         "unexpected token after query: When"},
        {"¦ELSE RETURN 1", "unexpected token after query: Else"},
        {"MATCH (n) ¦ELSE RETURN n", "unexpected token after query: Else"},
    });
}

}  // namespace
}  // namespace pelmanor

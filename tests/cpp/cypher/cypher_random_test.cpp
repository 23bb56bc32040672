// Randomized parser checks: generated expressions must parse to the tree they were generated from, mutated
// queries must end in a value or a syntax error inside the text, and hostile nesting must end in an error.
// PELMANOR_FUZZ_SECONDS=<n> in the environment makes the randomized tests run for n seconds each.

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <random>
#include <string>

#include "cypher/parser/parser.h"
#include "cypher_random_util.h"

namespace pelmanor {
namespace {

// The environment value replaces the fallback of every randomized test here, so one setting
// stretches them all. `atof` gives 0 for text that is not a number; the time bound then lapses at
// once and only the minimum iteration count keeps a loop going.
double fuzz_seconds(double fallback) {
    const char* env = std::getenv("PELMANOR_FUZZ_SECONDS");
    return env ? std::atof(env) : fallback;
}

// Runs `body(i)` for at least `min_iterations` and at least `seconds`, until it returns false; a long run
// (PELMANOR_FUZZ_SECONDS set) reports how many inputs it tried.
template <typename F>
void for_a_while(double seconds, std::uint64_t min_iterations, F body) {
    // `steady_clock` never runs backwards, so a change of the system time can't cut a run short or
    // stretch it.
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::uint64_t i = 0;
    // The two bounds are joined with "or", so the loop stops only when both are met: with 2000 and
    // 0.5 s, a machine that does 2000 inputs in 0.1 s goes on until the half second is over. A
    // break skips the increment, so `i` counts the inputs whose body returned true.
    for (; i < min_iterations || std::chrono::steady_clock::now() < until; ++i) {
        if (!body(i)) break;
    }
    if (std::getenv("PELMANOR_FUZZ_SECONDS")) std::cout << "  inputs tried: " << i << "\n";
}

// Each input gets a generator of its own, seeded from `i` alone, so a failing case can be rebuilt
// without replaying the ones before it. The generator supplies both the query text and the
// expected rendering of its tree; the parser's result is rendered with `debug_string` and compared
// with that.
TEST(CypherRandom, GeneratedExpressionsParseToTheirTrees) {
    std::uint64_t checked = 0;
    for_a_while(fuzz_seconds(0.5), 2000, [&](std::uint64_t i) {
        ExprGenerator gen(i * 7919 + 1);
        // The argument cycles through 0 to 4; for example `i` = 3 gives seed 23758 and argument 3.
        Gen g = gen.expr(static_cast<int>(i % 5));
        auto e = parse_expression(g.text);
        if (!e) {
            // The `ASSERT_` macros can't be used in this lambda: they expand to a plain `return;`,
            // and the body must return a bool. So the failure is added by hand, and returning
            // false ends the loop before `*e` is read.
            ADD_FAILURE() << g.text << " -> " << e.error().to_string();
            return false;
        }
        EXPECT_EQ(debug_string(*e), g.tree) << g.text;
        // Rendering a copy as well checks that copying an `Expr` keeps the whole tree.
        Expr copy = *e;
        EXPECT_EQ(debug_string(copy), g.tree);
        ++checked;
        // Stops at the first failed check, so one bug doesn't flood the log with thousands of
        // similar reports.
        return !HasFailure();
    });
    // Guards against a loop that passes because it checked almost nothing.
    EXPECT_GT(checked, 100u);
}

// Starting texts for the mutations. `CorpusParses` requires each to parse unchanged, so a new
// entry must be a valid expression. Adjacent string literals join: the first two lines are a
// single entry, and a forgotten comma would silently merge two entries.
const char* const kCorpus[] = {
    "EXISTS { MATCH (a:Person {name: 'x'})-[r:KNOWS*1..3]->(b) WHERE a.age > 30 AND b.name STARTS WITH 'A' "
    "RETURN b }",
    "EXISTS { MATCH (a)-->(b) WHERE b:Admin|Owner RETURN a } OR COUNT { (a)--() } > 3",
    "[x IN range(1, 10) WHERE x % 2 = 0 | x ^ 2]",
    "CASE n.kind WHEN 'a' THEN 1 WHEN 'b' THEN 2 ELSE reduce(s = 0, v IN n.values | s + v) END",
    "n {.name, .*, friends: [(n)-[:FRIEND]->(f) WHERE f.active | f {.name}]}",
    "COLLECT { MATCH (p)-[:WROTE]->(b:Book) WITH b ORDER BY b.year DESC LIMIT 3 RETURN b.title }",
    "any(x IN l WHERE x IS NOT NULL) AND all(y IN m WHERE y =~ '[a-z]+')",
    "apoc.text.join([n.a, n.b], ', ') + date.truncate('day', d) + vector.similarity.cosine(v, $q)",
    "x IS :: LIST<INTEGER NOT NULL> NOT NULL OR x IS TYPED ZONED DATETIME",
    "(n)-[:R WHERE r.w > 1]->(:A&!B {k: 1})<-[*..4]-(m WHERE m.x IN [1, 2, 3])",
};

TEST(CypherRandom, MutatedQueriesEndInValueOrPositionedError) {
    // Mostly pieces that unbalance or cut short a construct: single brackets and quotes, comment
    // openers, number prefixes without digits. 9223372036854775808 is one more than a signed
    // 64-bit integer can hold, "\xc3" is a UTF-8 lead byte without its continuation, and
    // "\xe2\x82\xac" is a complete three-byte character.
    static const char* const kFragments[] = {"(",       ")",
                                             "[",       "]",
                                             "{",       "}",
                                             "-",       "<",
                                             ">",       ":",
                                             "|",       "&",
                                             "!",       "%",
                                             "$",       "$(",
                                             "'",       "\"",
                                             "`",       "\\",
                                             ".",       "..",
                                             ",",       "*",
                                             "/*",      "//",
                                             "WHERE",   "MATCH",
                                             "RETURN",  "EXISTS {",
                                             "COUNT {", "IS",
                                             "::",      "0x",
                                             "1e",      "9223372036854775808",
                                             "\xc3",    "\xe2\x82\xac",
                                             " ",       "\n"};
    // The fixed seed repeats the same series of inputs in every run, though the clock decides how
    // far a run gets. The generator is shared by all iterations, so input `i` depends on every
    // draw before it.
    std::mt19937_64 rng(12345);
    std::uint64_t parsed = 0, failed = 0;
    for_a_while(fuzz_seconds(0.5), 3000, [&](std::uint64_t i) {
        std::string text = kCorpus[i % std::size(kCorpus)];
        mutate_text(text, rng, kFragments, 3);
        auto e = parse_expression(text);
        if (e) {
            ++parsed;
            std::string rendered = debug_string(*e);
            Expr copy = *e;
            EXPECT_EQ(debug_string(copy), rendered);
        } else {
            ++failed;
            EXPECT_EQ(e.error().category(), CypherErrorCategory::Syntax) << text;
            // A position equal to the size is allowed, since an error may lie at the very end of
            // the text, as with an unclosed bracket.
            EXPECT_LE(e.error().position(), text.size()) << text;
            EXPECT_FALSE(e.error().message().empty());
        }
        // The same text gives the same answer.
        auto again = parse_expression(text);
        EXPECT_EQ(static_cast<bool>(again), static_cast<bool>(e));
        return !HasFailure();
    });
    // Both outcomes must occur; otherwise the mutations are too harsh or too mild and one branch
    // above is never tested.
    EXPECT_GT(parsed, 0u);
    EXPECT_GT(failed, 0u);
}

// Each entry is one MATCH clause, read by `parse_match` rather than `parse_expression`, hence the
// separate list.
const char* const kClauseCorpus[] = {
    "MATCH (a:Person {name: 'x'})-[r:KNOWS*1..3]->(b) USING INDEX a:Person(name) WHERE a.age > 30",
    "OPTIONAL MATCH p = shortestPath((a)-[*]-(b)) WHERE length(p) > 2",
    "MATCH ANY SHORTEST (a)-[:R]-+(b), (x)((c:C)-[s:S]->(d)){1,3}(y) WHERE c.k IN $ks",
    "MATCH (n:A|B&!C) SEARCH n IN (VECTOR INDEX idx FOR $v WHERE n.x > 1 LIMIT 10) SCORE AS s WHERE s > 0.5",
    "MATCH REPEATABLE ELEMENTS (a)<-[:T {w: 1} WHERE a.z]-(b:$(label))-[*wShortest(u, v | e.len) c]->(d)",
};

// Parsing has two stages here, and either may reject the text: `make_parser` first, then
// `parse_match`. Leftover tokens after the clause are not checked, so a mutation that ends the
// clause early still counts as a value.
TEST(CypherRandom, MutatedMatchClausesEndInValueOrPositionedError) {
    static const char* const kFragments[] = {
        "(",     ")",        "[",   "]",     "{",      "}",  "-",          "<", ">", ":",
        "|",     "&",        "!",   "%",     "*",      "..", "+",          ",", "=", "$",
        "WHERE", "SHORTEST", "ANY", "USING", "SEARCH", "0",  "4294967296", "`", "'"};
    std::mt19937_64 rng(777);
    for_a_while(fuzz_seconds(0.3), 2000, [&](std::uint64_t i) {
        std::string text = kClauseCorpus[i % std::size(kClauseCorpus)];
        int edits = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < edits; ++k) {
            // Runs from 0 to the size inclusive, so an insertion can also land after the last
            // byte.
            std::size_t at = rng() % (text.size() + 1);
            if (rng() % 2) {
                text.insert(at, kFragments[rng() % std::size(kFragments)]);
            } else if (!text.empty()) {
                // `erase` throws when its start lies beyond the end, and a start at the end would
                // remove nothing, so the position is pulled back to the last byte: for 5 bytes and
                // `at` = 5 it becomes 4. The empty check above keeps `size() - 1` from wrapping
                // round. A count that reaches past the end is cut off by `erase` itself.
                text.erase(std::min(at, text.size() - 1), 1 + rng() % 4);
            }
        }
        auto p = make_parser(text);
        if (!p) {
            EXPECT_LE(p.error().position(), text.size()) << text;
            return !HasFailure();
        }
        auto m = parse_match(*p);
        if (m) {
            Clause copy = *m;
            EXPECT_EQ(debug_string(copy), debug_string(*m));
        } else {
            EXPECT_LE(m.error().position(), text.size()) << text;
            EXPECT_EQ(m.error().category(), CypherErrorCategory::Syntax);
        }
        return !HasFailure();
    });
}

// Checks the unmutated seeds, so that a failure in a mutation test can be told apart from a seed
// that never parsed.
TEST(CypherRandom, CorpusParses) {
    for (const char* text : kClauseCorpus) {
        auto p = make_parser(text);
        ASSERT_TRUE(p);
        auto m = parse_match(*p);
        EXPECT_TRUE(m) << text << ": " << (m ? "" : m.error().to_string());
        // `parse_match` can succeed with input left over, so reaching the end of the text is
        // checked separately.
        EXPECT_TRUE(p->check(TokenKind::Eof)) << text;
    }
    for (const char* text : kCorpus) {
        auto e = parse_expression(text);
        EXPECT_TRUE(e) << text << ": " << (e ? "" : e.error().to_string());
    }
}

// Does for whole statements what `CorpusParses` does for expressions and clauses: each seed must
// parse before it is mutated.
TEST(CypherRandom, StatementCorpusParses) {
    for (const char* text : kStatementCorpus) {
        auto s = parse_query(text);
        EXPECT_TRUE(s) << text << ": " << (s ? "" : s.error().to_string());
    }
}

TEST(CypherRandom, MutatedStatementsEndInValueOrPositionedError) {
    static const char* const kFragments[] = {
        "(",    ")",      "[",       "]",          "{",    "}",      "-",      "<",    ">",       ":",
        "|",    ",",      "*",       ";",          "'",    "`",      "$",      "WITH", "RETURN",  "UNION",
        "NEXT", "WHEN",   "THEN",    "ELSE",       "CALL", "YIELD",  "WHERE",  "IF",   "EXISTS",  "NOT",
        "ON",   "SET",    "FOREACH", "IN",         "OF",   "FINISH", "FILTER", "LET",  "OPTIONS", "INDEX",
        "SHOW", "CREATE", "DROP",    "CONSTRAINT", "::",   "0",      "\xc3",   " ",    "\n"};
    std::mt19937_64 rng(4242);
    std::uint64_t parsed = 0, failed = 0;
    for_a_while(fuzz_seconds(0.5), 3000, [&](std::uint64_t i) {
        std::string text = kStatementCorpus[i % std::size(kStatementCorpus)];
        mutate_text(text, rng, kFragments, 6);
        auto s = parse_query(text);
        if (s) {
            ++parsed;
            Statement copy = *s;
            EXPECT_EQ(debug_string(copy), debug_string(*s)) << text;
        } else {
            ++failed;
            // Inlined statement calls report Semantic errors without a position; all else is Syntax.
            auto category = s.error().category();
            EXPECT_TRUE(category == CypherErrorCategory::Syntax || category == CypherErrorCategory::Semantic)
                << text;
            EXPECT_LE(s.error().position(), text.size()) << text;
            EXPECT_FALSE(s.error().message().empty());
        }
        auto again = parse_query(text);
        EXPECT_EQ(static_cast<bool>(again), static_cast<bool>(s)) << text;
        // The `EXPECT_EQ` above doesn't stop the test, so both results must hold a value before
        // they are dereferenced. Equal trees are a stronger demand than equal success.
        if (again && s) {
            EXPECT_EQ(debug_string(*again), debug_string(*s)) << text;
        }
        return !HasFailure();
    });
    EXPECT_GT(parsed, 0u);
    EXPECT_GT(failed, 0u);
}

// Random clause sequences: the parser must close a part at every WITH and put the rest in the final part.
TEST(CypherRandom, GeneratedClauseSequencesKeepTheirShape) {
    static const char* const kReading[] = {"MATCH (a)-[:R]->(b)", "OPTIONAL MATCH (c:C {k: 1})",
                                           "UNWIND [1, 2] AS u", "LOAD CSV FROM 'f' AS row"};
    // FOREACH and the CALL subquery hold clauses of their own, yet each entry must count as one
    // clause of the outer query. Entries are drawn freely from both lists, so the parser must also
    // accept a MATCH straight after a CREATE with no WITH between.
    static const char* const kUpdating[] = {"CREATE (x:X)",
                                            "MERGE (y:Y {id: 1}) ON CREATE SET y.n = 1",
                                            "SET a.k = 1, a:L",
                                            "REMOVE a.k",
                                            "DELETE a",
                                            "DETACH DELETE b",
                                            "FOREACH (i IN [1] | CREATE (:I))",
                                            "CALL db.labels()",
                                            "CALL { CREATE (:Z) }"};
    std::mt19937_64 rng(99);
    for_a_while(fuzz_seconds(0.3), 2000, [&](std::uint64_t) {
        std::string text;
        // Expected clause count of each part closed by a WITH, in order; `clauses` counts those
        // since the last WITH. Two clauses, a WITH, one clause and a RETURN give `part_sizes` =
        // {2} and `clauses` = 1.
        std::vector<std::size_t> part_sizes;
        std::size_t clauses = 0;
        int n = 1 + static_cast<int>(rng() % 8);
        for (int k = 0; k < n; ++k) {
            // The WITH itself is not counted, so a leading WITH or two in a row expect a part with
            // 0 clauses.
            if (rng() % 4 == 0) {
                text += "WITH * ";
                part_sizes.push_back(clauses);
                clauses = 0;
                continue;
            }
            text +=
                rng() % 2 ? kReading[rng() % std::size(kReading)] : kUpdating[rng() % std::size(kUpdating)];
            text += ' ';
            ++clauses;
        }
        bool returns = rng() % 2 == 0;
        text += returns ? "RETURN 1 AS one" : "CREATE (:End)";
        // The closing CREATE is an ordinary clause of the final part, whereas a RETURN is kept in
        // `return_clause` and must not be counted.
        if (!returns) ++clauses;
        auto s = parse_query(text);
        if (!s) {
            ADD_FAILURE() << text << ": " << s.error().to_string();
            return false;
        }
        const SingleQuery& q = s->as<Statement::Query>()->query.single;
        EXPECT_EQ(q.parts.size(), part_sizes.size()) << text;
        // The size check above is not fatal, so the shorter length bounds the loop and keeps the
        // indexing valid when the counts differ.
        for (std::size_t k = 0; k < std::min(q.parts.size(), part_sizes.size()); ++k)
            EXPECT_EQ(q.parts[k].clauses.size(), part_sizes[k]) << text;
        EXPECT_EQ(q.final_part.clauses.size(), clauses) << text;
        EXPECT_EQ(q.final_part.return_clause.has_value(), returns) << text;
        return !HasFailure();
    });
}

std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Covers two ways to get a deep tree: brackets and prefixes that nest in the text, and flat chains
// such as `1 + 1 + 1` or `a.b.b`, which nest only in the result. Both must meet the depth limit.
TEST(CypherRandom, HostileNestingEndsInSyntaxError) {
    const int n = 100000;
    const std::string texts[] = {
        repeat("(", n) + "1" + repeat(")", n),
        repeat("[", n) + "1" + repeat("]", n),
        repeat("NOT ", n) + "x",
        repeat("-", n) + "1",
        "1" + repeat(" + 1", n),
        "a" + repeat(".b", n),
        "a" + repeat("[0]", n),
        "x" + repeat(" IS NULL", n),
        "n:" + repeat("!", n) + "A",
        "n:" + repeat("(", n) + "A" + repeat(")", n),
        "n:A" + repeat("|B", n),
        repeat("EXISTS { MATCH (a) WHERE ", n / 10) + "true" + repeat(" }", n / 10),
        repeat("EXISTS { MATCH (a {k: ", n / 10) + "1" + repeat("}) }", n / 10),
        repeat("[(a)-[:R {k: ", n / 10) + "1" + repeat("}]->(b) | 1]", n / 10),
        repeat("CASE WHEN ", n / 10) + "1" + repeat(" THEN 1 END", n / 10),
        repeat("{a: ", n) + "1" + repeat("}", n),
        repeat("reduce(s = ", n / 10) + "0" + repeat(", x IN l | s)", n / 10),
    };
    on_small_stack([&] {
        for (const std::string& text : texts) {
            auto e = parse_expression(text);
            ASSERT_FALSE(e) << text.substr(0, 40);
            // The exact message matters: any other syntax error would also make the parse fail,
            // but without showing that the depth limit caught it.
            EXPECT_EQ(e.error().message(), "query is nested too deeply") << text.substr(0, 40);
        }
    });
}

TEST(CypherRandom, HostileStatementNestingEndsInSyntaxError) {
    const int n = 20000;
    const std::string texts[] = {
        repeat("CALL { ", n) + "RETURN 1" + repeat(" }", n),
        repeat("CALL () { WITH 1 AS x ", n) + "RETURN x" + repeat(" }", n),
        repeat("FOREACH (x IN [] | ", n) + repeat(")", n),
        repeat("CALL { MATCH (a) WHERE EXISTS { MATCH (b) } ", n) + "RETURN 1" + repeat(" }", n),
        repeat("FOREACH (x IN [[1]] | MERGE (a {k: [x]}) ", n) + repeat(")", n),
    };
    on_small_stack([&] {
        for (const std::string& text : texts) {
            auto s = parse_query(text);
            // On a text that parses, this returns from the lambda only, so the remaining texts are
            // skipped.
            ASSERT_FALSE(s) << text.substr(0, 40);
            EXPECT_EQ(s.error().message(), "query is nested too deeply") << text.substr(0, 40);
        }
        // Many UNION branches and segments are a loop, not a nesting.
        auto unions = parse_query("RETURN 1 AS x" + repeat(" UNION RETURN 1 AS x", n));
        EXPECT_TRUE(unions) << unions.error().to_string();
        auto segments = parse_query("RETURN 1 AS x" + repeat(" NEXT RETURN x", n));
        EXPECT_TRUE(segments) << segments.error().to_string();
    });
}

TEST(CypherRandom, ConditionalPrefixCopiesAreBounded) {
    // Every branch copies the prefix: a long prefix under many branches is refused, not built.
    std::string prefix = "MATCH (a)" + repeat(", (a)", 5000);
    std::string text = prefix + repeat(" WHEN true THEN RETURN 1 AS x", 2000);
    auto s = parse_query(text);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "conditional query is too large: too many branches after a long prefix");
    // Each branch's guard copies the conditions before it: many branches are refused as well.
    auto many = parse_query(repeat("WHEN $x = 1 THEN RETURN 1 AS x ", 2000));
    ASSERT_FALSE(many);
    EXPECT_EQ(many.error().message(),
              "conditional query is too large: too many branches after a long prefix");
    auto hundred = parse_query(repeat("WHEN $x = 1 THEN RETURN 1 AS x ", 100) + "ELSE RETURN 2 AS x");
    ASSERT_TRUE(hundred) << hundred.error().to_string();
    // 100 WHEN branches and the ELSE make 101; the first is the query's `single` and the other 100
    // are its unions.
    EXPECT_EQ(hundred->as<Statement::Query>()->query.unions.size(), 100u);
    // Within the bound the branches are built.
    auto small = parse_query(prefix + repeat(" WHEN true THEN RETURN 1 AS x", 3) + " ELSE RETURN 2 AS x");
    ASSERT_TRUE(small) << small.error().to_string();
    EXPECT_EQ(small->as<Statement::Query>()->query.unions.size(), 3u);
}

// The counterpart of the hostile tests: a change to the depth limits must still let these sizes
// through, and must let them through on the small stack. `chain` and `copy` are also destroyed
// inside the lambda, so their release runs on that stack too.
TEST(CypherRandom, NestingBelowTheLimitsParses) {
    on_small_stack([] {
        auto parens = parse_expression(repeat("(", 200) + "1" + repeat(")", 200));
        ASSERT_TRUE(parens) << parens.error().to_string();
        auto chain = parse_expression("1" + repeat(" + 1", 900));
        ASSERT_TRUE(chain) << chain.error().to_string();
        // A deep tree copies, renders and releases without trouble.
        Expr copy = *chain;
        EXPECT_EQ(debug_string(copy).size(), debug_string(*chain).size());
        auto props = parse_expression("a" + repeat(".b", 900));
        ASSERT_TRUE(props) << props.error().to_string();
        auto exists = parse_expression(repeat("EXISTS { MATCH (a) WHERE ", 20) + "true" + repeat(" }", 20));
        ASSERT_TRUE(exists) << exists.error().to_string();
    });
}

TEST(CypherRandom, NestedPatternRereadingStaysBounded) {
    // Each level re-reads the levels inside it once as a pattern; without a budget this doubles per level.
    std::string text = repeat("(a {k: ", 40) + "1" + repeat("})-->()", 40);
    auto start = std::chrono::steady_clock::now();
    auto e = parse_expression(text);
    auto elapsed = std::chrono::steady_clock::now() - start;
    // Either outcome is accepted: a parsed value, or a refusal because the budget ran out. Any
    // other error fails the test.
    if (!e) {
        EXPECT_NE(e.error().message().find("too complex"), std::string::npos) << e.error().to_string();
    }
    EXPECT_LT(elapsed, std::chrono::seconds(5));  // a guard against exponential time, not a speed measure
}

}  // namespace
}  // namespace pelmanor

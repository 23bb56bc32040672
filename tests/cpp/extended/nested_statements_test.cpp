// Statements nested in a running one: the split of scripts into statements, and what a nested run leaves of
// the thread's state (parameters, depth, deadline) on success and on failure.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "cypher/exec/deadline.h"
#include "cypher/exec/query_state.h"
#include "extended/procedures/nested_statements.h"
#include "session_test_util.h"

namespace pelmanor {
namespace {

// Covers the statement splitter on its own, then nested runs and plans made inside the session
// fixture's transaction. The query parameters and the deadline are state shared between the caller
// and a nested run, reached through free functions. The NestedRun fixture therefore plants one
// parameter before each test, and the tests look for exactly that parameter, or for the same
// deadline, once a nested run has returned. Cleanup is split: TearDown clears the parameters,
// while the time box test clears the deadline it sets.
TEST(SplitStatements, SplitsOnlyAtSemicolonsOutsideTextNamesAndComments) {
    struct Case {
        std::string_view script;
        std::vector<std::string> pieces;
    };
    // Pieces come back trimmed but otherwise verbatim: a comment inside or after a statement stays
    // in its piece, and only the whitespace around the piece goes.
    const Case cases[] = {
        {"RETURN 1; RETURN 2", {"RETURN 1", "RETURN 2"}},
        {"  RETURN 1 ;\n;\t; RETURN 2;  ", {"RETURN 1", "RETURN 2"}},
        {"RETURN 'a;b' AS s; RETURN \"c;\" AS t", {"RETURN 'a;b' AS s", "RETURN \"c;\" AS t"}},
        {"RETURN 'it\\'s;' AS s", {"RETURN 'it\\'s;' AS s"}},
        {"RETURN 1 AS `a;b`", {"RETURN 1 AS `a;b`"}},
        {"RETURN 1 // ; MATCH (n) DETACH DELETE n\n", {"RETURN 1 // ; MATCH (n) DETACH DELETE n"}},
        {"RETURN 1 /* ; */ AS a; RETURN 2", {"RETURN 1 /* ; */ AS a", "RETURN 2"}},
        // Pieces with no token at all (blank or only a comment) are left out.
        {"RETURN 1; // nothing more ;", {"RETURN 1"}},
        {"/* a */ ; ;", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        auto pieces = split_statements(c.script);
        ASSERT_TRUE(pieces.has_value()) << c.script;
        EXPECT_EQ(*pieces, c.pieces) << c.script;
    }
    // Positions count from zero: "RETURN " fills offsets 0 to 6, so the opening quote is at 7. The
    // semicolon belongs to the open literal, and the whole script fails.
    auto open = split_statements("RETURN 'a; RETURN 2");
    ASSERT_FALSE(open.has_value());
    EXPECT_EQ(open.error().to_string(), "syntax error at position 7: unterminated string literal");
}

struct NestedRun : session_test::SessionFixture {
    void SetUp() override { set_query_parameters({{"outer", Value::integer(1)}}); }
    void TearDown() override { clear_query_parameters(); }

    // The size is checked as well as the value, so a parameter of the nested run left beside
    // "outer" would also be noticed.
    void expect_caller_state() {
        const QueryParameters& now = current_query_parameters();
        ASSERT_EQ(now.size(), 1u);
        EXPECT_EQ(now.at("outer").as_int(), 1);
    }
};

TEST_F(NestedRun, CallerParametersComeBackOnEveryPath) {
    Bindings inner;
    inner.insert_or_assign("p", Value::integer(5));
    // One success, then four kinds of failure: a parameter only the caller has (a nested run sees
    // just the bindings it is given), an error while running, a syntax error, and an error after a
    // node was created.
    for (std::string_view text : {"RETURN $p AS p", "RETURN $outer AS o", "RETURN 1 / 0 AS x", "RETURN (",
                                  "CREATE (:X) WITH 1 AS x RETURN 1 / 0"}) {
        // The caller's state is checked before the result is looked at, so failed runs are held to
        // it as well.
        auto result = run_nested_statement(*tx, text, inner);
        expect_caller_state();
        if (text == "RETURN $p AS p") {
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(result->rows.at(0).at(0).as_int(), 5);
        } else {
            EXPECT_FALSE(result.has_value()) << text;
        }
    }
    // The failed writing run left nothing.
    EXPECT_EQ(session_test::run_text(*tx, "MATCH (n) RETURN count(n)"), "[0]");

    // Prepared once without a value for $p, then run with 1, 2 and 3 to give 2, 3 and 4: the
    // parameter is bound at each run, not at preparation.
    auto prepared = prepare_nested_statement(*tx, "RETURN $p + 1 AS q");
    ASSERT_TRUE(prepared.has_value());
    EXPECT_FALSE(prepared->may_write());
    EXPECT_TRUE(prepared->reusable());
    for (std::int64_t p : {1, 2, 3}) {
        Bindings b;
        b.insert_or_assign("p", Value::integer(p));
        auto result = prepared->run(*tx, b);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->rows.at(0).at(0).as_int(), p + 1);
        expect_caller_state();
    }
}

TEST_F(NestedRun, PlansThatWriteOrChangeTheSchema) {
    struct Case {
        std::string_view text;
        bool may_write;
        bool reusable;
    };
    // A procedure call counts as a write depending on the procedure, even inside a subquery. A
    // schema change is the one case here whose plan may not be used again.
    const Case cases[] = {
        {"MATCH (n) RETURN n", false, true},
        {"CREATE (:A)", true, true},
        {"MATCH (n) SET n.x = 1", true, true},
        {"CALL db.labels()", false, true},
        {"CALL apoc.create.node(['A'], {})", true, true},
        {"MATCH (n) CALL { WITH n CALL apoc.nodes.delete(n, 1) YIELD value RETURN value } RETURN 1", true, true},
        {"CREATE INDEX FOR (n:A) ON (n.k)", true, false},
    };
    // The statements are only prepared, never run, so no case changes the graph for the next.
    for (const Case& c : cases) {
        auto prepared = prepare_nested_statement(*tx, c.text);
        ASSERT_TRUE(prepared.has_value()) << c.text;
        EXPECT_EQ(prepared->may_write(), c.may_write) << c.text;
        EXPECT_EQ(prepared->reusable(), c.reusable) << c.text;
    }
}

// The depth is given back after a run refused for depth, so the thread can nest again afterwards.
TEST_F(NestedRun, DepthLimitLeavesTheThreadUsable) {
    // The statement receives its own text as $q and hands it on as the inner q, so every level can
    // start another and only the depth limit ends it.
    const std::string itself = "CALL apoc.cypher.run($q, {q: $q}) YIELD value RETURN value";
    Bindings b;
    b.insert_or_assign("q", Value::string(itself));
    for (int round = 0; round < 2; ++round) {
        auto deep = run_nested_statement(*tx, itself, b);
        ASSERT_FALSE(deep.has_value());
        EXPECT_EQ(deep.error().to_string(), "runtime error: nested statements are too deep (limit 64)");
        expect_caller_state();
    }
    // A second refusal alone would look the same if depth had leaked, since the message would not
    // change. This call, which nests a statement in a nested run, succeeds only if the levels were
    // given back.
    auto shallow = run_nested_statement(*tx, "CALL apoc.cypher.run('RETURN 1 AS a') YIELD value RETURN value", {});
    ASSERT_TRUE(shallow.has_value());
    EXPECT_EQ(shallow->rows.size(), 1u);
}

// A time box puts the caller's deadline back, whether its statement ends in time or not.
TEST_F(NestedRun, TimeBoxRestoresTheCallersDeadline) {
    // The first pass has no outer deadline, the second a distant one, so both the absence and the
    // value have to be restored.
    for (bool with_outer : {false, true}) {
        if (with_outer) set_query_deadline(3600, 0);
        const QueryDeadline before = query_deadline();
        for (std::string_view limit : {"1", "100000"}) {
            // The two ranges multiply to 10,000,000,000 rows, far more than a limit of 1 allows.
            // This text is run only under that limit; the larger limit is tried with the short
            // statement alone.
            const std::string text =
                "CALL apoc.cypher.runTimeboxed('UNWIND range(1, 100000) AS a UNWIND range(1, 100000) AS b "
                "RETURN count(*) AS c', {}, " + std::string(limit) + ") YIELD value RETURN value";
            if (limit == "1") {
                EXPECT_EQ(session_test::run_text(*tx, text),
                          "error: runtime error: query timed out (exceeded PELMANOR_QUERY_TIMEOUT)");
            }
            EXPECT_EQ(session_test::run_text(*tx, "CALL apoc.cypher.runTimeboxed('RETURN 1 AS a', {}, " +
                                                      std::string(limit) + ") YIELD value RETURN value.a"),
                      "[1]");
            // Compared for equality with the deadline taken before the runs, so one computed
            // afresh from the same settings would not do.
            EXPECT_EQ(query_deadline(), before);
        }
        // TearDown resets only the parameters, so the deadline has to be cleared here or it would
        // reach later tests on this thread.
        clear_query_deadline();
    }
}

}  // namespace
}  // namespace pelmanor

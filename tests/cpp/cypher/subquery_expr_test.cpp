// Subquery expressions, pattern predicates, pattern comprehensions and CALL { } through the planner and the
// executor on the small fixture graph of exec_test_util.h.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cypher/subquery/anchored_exists.h"

#include "cypher/exec/query_state.h"
#include "cypher/optimizer/optimizer.h"
#include "cypher/subquery/plan_cache.h"
#include "exec_test_util.h"

namespace pelmanor {
namespace {

using exec_test::run_cypher;
using exec_test::sorted_rows;
using exec_test::Strings;

struct QueryCase {
    const char* query;
    Strings rows;  // compared after sorting both sides
};

class SubqueryExpr : public ::testing::Test {
  protected:
    void SetUp() override { exec_test::build_fixture(graph_); }
    Graph graph_;
};

TEST_F(SubqueryExpr, ResultTables) {
    const QueryCase cases[] = {
        // EXISTS without WHERE, in both written forms.
        {"MATCH (n) WHERE EXISTS { (n)-[:T]->() } RETURN n", {"n0", "n1", "n2"}},
        {"MATCH (n) WHERE EXISTS { MATCH (n)-[:T]->() } RETURN n", {"n0", "n1", "n2"}},
        // EXISTS with WHERE over a variable of the body.
        {"MATCH (n) WHERE EXISTS { MATCH (n)-[:T]->(m) WHERE m.k = 2 } RETURN n", {"n0"}},
        // A correlated filter on an outer property inside the body.
        {"MATCH (n:A) WHERE EXISTS { MATCH (m:B) WHERE m.k = n.k } RETURN n", {"n1"}},
        {"MATCH (n) WHERE NOT EXISTS { (n)-->() } RETURN n", {"n3"}},
        // Pattern predicates.
        {"MATCH (n) WHERE (n)-[:U]->() RETURN n", {"n0"}},
        {"MATCH (n) WHERE NOT (n)<--() RETURN n", {"n0", "n3"}},
        {"MATCH (a), (b) WHERE (a)-[:U]->(b) RETURN a, b", {"n0 n2"}},
        // EXISTS in a projection.
        {"MATCH (n) RETURN n, EXISTS { (n)-[:U]-() } AS u", {"n0 true", "n1 false", "n2 true", "n3 false"}},
        // Correlated COUNT.
        {"MATCH (n) RETURN n, COUNT { (n)-[:T]->() } AS c", {"n0 2", "n1 1", "n2 1", "n3 0"}},
        // An undirected self-loop counts once.
        {"MATCH (n) RETURN n, COUNT { MATCH (n)-[r]-() WHERE type(r) = 'T' } AS c", {"n0 2", "n1 3", "n2 2", "n3 0"}},
        // A full body with RETURN inside EXISTS.
        {"MATCH (n) WHERE EXISTS { MATCH (n)-->(m) WITH m WHERE m.k = 'x' RETURN m } RETURN n", {"n0", "n1", "n2"}},
        // Pattern comprehension with a filter.
        {"MATCH (n) RETURN n, size([(n)-->(m) WHERE (m:B) | m.k]) AS s", {"n0 3", "n1 1", "n2 1", "n3 0"}},
        {"MATCH (n:A {k: 1}) UNWIND [(n)-[:T]->(m) | m.k] AS k RETURN k", {"2", "2"}},
        // A path variable in a comprehension.
        {"MATCH (n {k: 1}) UNWIND [p = (n)-[:U]->() | length(p)] AS l RETURN l", {"1"}},
        // A variable an OPTIONAL MATCH left Null is still the outer variable: its pattern matches nothing.
        {"MATCH (n:A) OPTIONAL MATCH (n)-[:U]->(x) RETURN n, COUNT { (x)-->() } AS c", {"n0 1", "n1 0"}},
        {"MATCH (n:A) OPTIONAL MATCH (n)-[:U]->(x) WITH n, x WHERE NOT EXISTS { (x)--() } RETURN n", {"n1"}},
        // Outer names reach an expression inside a CALL body and inside an OPTIONAL MATCH.
        {"MATCH (n:A) CALL (n) { MATCH (m) WHERE EXISTS { (n)-[:U]->(m) } RETURN m } RETURN n, m", {"n0 n2"}},
        {"MATCH (a:A), (c:B) OPTIONAL MATCH (a)-[:T]->(b) WHERE EXISTS { (b)-[:T]->(c) } RETURN a, c, b",
         {"n0 n1 null", "n0 n2 n1", "n0 n2 n1", "n1 n1 null", "n1 n2 n2"}},
        // A name the outer query binds only later is the body's own.
        {"MATCH (n:A) WHERE EXISTS { MATCH (n)-[:U]->(m) } MATCH (n)-[:T]->(m) RETURN n, m", {"n0 n1", "n0 n1"}},
        // Aggregation inside a COLLECT body and in the outer query over subquery values.
        {"MATCH (n:A) RETURN n, COLLECT { MATCH (n)-->(m) RETURN count(m) AS c } AS cs", {"n0 [3]", "n1 [1]"}},
        {"MATCH (n) WHERE EXISTS { (n)-->(:Q) } OR EXISTS { (n)-[:T]->() } RETURN count(n) AS c", {"3"}},
        // A body without outer names.
        {"MATCH (n:A) RETURN n, COUNT { MATCH (:B) } AS b", {"n0 2", "n1 2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(sorted_rows(run_cypher(c.query, graph_)), sorted_rows(c.rows));
    }
}

TEST_F(SubqueryExpr, CollectKeepsTheBodyOrder) {
    EXPECT_EQ(run_cypher("MATCH (n {k: 1}) RETURN COLLECT { MATCH (n)-->(m) RETURN m.k ORDER BY toString(m.k) DESC } AS ks",
                         graph_),
              (Strings{"[\"x\", 2, 2]"}));
    EXPECT_EQ(run_cypher("MATCH (n {k: 1}) RETURN COLLECT { MATCH (n)-->(m) RETURN m.k ORDER BY toString(m.k) } AS ks",
                         graph_),
              (Strings{"[2, 2, \"x\"]"}));
    // No body rows: the empty list.
    EXPECT_EQ(run_cypher("MATCH (n) WHERE NOT (n)--() RETURN COLLECT { MATCH (n)-->(m) RETURN m } AS ms", graph_),
              (Strings{"[]"}));
}

TEST_F(SubqueryExpr, NestedSubqueries) {
    EXPECT_EQ(sorted_rows(run_cypher(
                  "MATCH (n) WHERE EXISTS { MATCH (n)-->(m) WHERE COUNT { (m)-->() } = 0 } RETURN n", graph_)),
              (Strings{}));
    EXPECT_EQ(sorted_rows(run_cypher(
                  "MATCH (n) WHERE EXISTS { MATCH (n)-->(m) WHERE EXISTS { (m)-[:T]->(m) } } RETURN n", graph_)),
              (Strings{"n0", "n1", "n2"}));
}

TEST_F(SubqueryExpr, CallSubqueryTables) {
    const QueryCase cases[] = {
        // An import list: the body starts from the imported names.
        {"MATCH (n:A) CALL (n) { MATCH (n)-[:T]->(m) RETURN m.k AS k } RETURN n, k", {"n0 2", "n0 2", "n1 \"x\""}},
        {"MATCH (n:A) CALL (n) { MATCH (n)-[:T]->(m) RETURN count(m) AS c } RETURN n, c", {"n0 2", "n1 1"}},
        // An aggregating body answers one row even for an outer row without matches.
        {"MATCH (n) CALL (n) { MATCH (n)-[:U]->(m) RETURN count(m) AS c } RETURN n, c",
         {"n0 1", "n1 0", "n2 0", "n3 0"}},
        {"UNWIND [1, 2] AS x CALL { MATCH (b:B) RETURN count(b) AS c } RETURN x, c", {"1 2", "2 2"}},
        // A filter over a scan that names an imported variable.
        {"MATCH (n:A) CALL (n) { MATCH (m:B) WHERE m.k = n.k RETURN m } RETURN n, m", {"n1 n1"}},
        {"MATCH (n:A) CALL (n) { MATCH (m) WHERE m.k = n.k + 1 RETURN m } RETURN n, m", {"n0 n1"}},
        // The importing WITH form.
        {"MATCH (n:A) CALL { WITH n MATCH (n)-[:T]->(m) RETURN m } RETURN n, m", {"n0 n1", "n0 n1", "n1 n2"}},
        // UNION inside the body runs every branch from the outer row.
        {"UNWIND [1, 2] AS x CALL (x) { RETURN x * 10 AS y UNION RETURN x * 100 AS y } RETURN x, y",
         {"1 10", "1 100", "2 20", "2 200"}},
        {"UNWIND [1, 1] AS x CALL (x) { RETURN x AS y UNION ALL RETURN x AS y } RETURN y", {"1", "1", "1", "1"}},
        // A body without rows removes the outer row.
        {"MATCH (n) CALL (n) { MATCH (n)-[:U]->(m) RETURN m } RETURN n, m", {"n0 n2"}},
        // An uncorrelated body runs for every outer row.
        {"UNWIND [1, 2] AS x CALL { MATCH (b:B) RETURN b } RETURN x, b", {"1 n1", "1 n2", "2 n1", "2 n2"}},
        // An import list hides the names it does not list: the body's b is its own.
        {"MATCH (a:A), (b {k: 'x'}) CALL (a) { MATCH (b:A) WHERE b <> a RETURN b AS o } RETURN a, o",
         {"n0 n1", "n1 n0"}},
        // Nested CALL.
        {"MATCH (n:A) CALL (n) { CALL (n) { MATCH (n)-->(m) RETURN m } RETURN m AS c } RETURN n, c",
         {"n0 n1", "n0 n1", "n0 n2", "n1 n2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(sorted_rows(run_cypher(c.query, graph_)), sorted_rows(c.rows));
    }
}

// The same tables through the whole optimizer: its rewrites of CALL bodies and of the plans around
// subquery expressions keep the answers.
TEST_F(SubqueryExpr, OptimizedPlansAnswerTheSame) {
    const char* queries[] = {
        "MATCH (n:A) CALL (n) { MATCH (m:B) WHERE m.k = n.k RETURN m } RETURN n, m",
        "MATCH (n:A) CALL (n) { MATCH (m) WHERE m.k = n.k + 1 RETURN m } RETURN n, m",
        "MATCH (n) WHERE EXISTS { MATCH (n)-[:T]->(m) WHERE m.k = 2 } RETURN n",
        "MATCH (n:A) WHERE EXISTS { MATCH (m:B) WHERE m.k = n.k } RETURN n",
        "MATCH (n) RETURN n, COUNT { (n)-[:T]->() } AS c",
        "MATCH (a:A), (c:B) OPTIONAL MATCH (a)-[:T]->(b) WHERE EXISTS { (b)-[:T]->(c) } RETURN a, c, b",
        "UNWIND [1, 2] AS x CALL (x) { RETURN x * 10 AS y UNION RETURN x * 100 AS y } RETURN x, y",
    };
    for (const char* q : queries) {
        SCOPED_TRACE(q);
        auto statement = parse_query(q);
        ASSERT_TRUE(statement.has_value());
        const IndexCatalog catalog = IndexCatalog::from_graph(graph_);
        auto plan = plan_statement(*statement, catalog);
        ASSERT_TRUE(plan.has_value());
        const Plan optimized = optimize_plan(*plan, graph_, catalog);
        EXPECT_EQ(sorted_rows(exec_test::run(optimized, graph_)), sorted_rows(exec_test::run(*plan, graph_)));
    }
}

// A CALL body answers, for each outer row, what the same body answers as a top-level query with the
// imported variable bound to that row's value.
TEST_F(SubqueryExpr, CallBodyAgreesWithTopLevelQuery) {
    struct Body {
        const char* text;
        const char* columns;
    };
    const Body bodies[] = {
        {"MATCH (n)-->(m) RETURN m", "m"},
        {"MATCH (n)-[r:T]->(m) RETURN type(r) AS t, m", "t, m"},
        {"MATCH (n)<--(m) RETURN m ORDER BY m.k LIMIT 1", "m"},
        {"OPTIONAL MATCH (n)-[:U]->(m) RETURN m", "m"},
        {"MATCH (n)--(m) WITH DISTINCT m RETURN m", "m"},
        {"MATCH (n)-->(m) RETURN count(*) AS c", "c"},
        {"MATCH (n)--(m) RETURN m.k AS k, count(*) AS c", "k, c"},
        {"MATCH (n)-->(m) RETURN m.k AS k UNION MATCH (n)<--(m) RETURN m.k AS k", "k"},
    };
    for (const Body& body : bodies) {
        SCOPED_TRACE(body.text);
        for (int id = 0; id < 4; ++id) {
            const std::string call =
                fmt::format("MATCH (n) WHERE id(n) = {} CALL (n) {{ {} }} RETURN {}", id, body.text, body.columns);
            const std::string direct = fmt::format("MATCH (n) WHERE id(n) = {} WITH n {}", id,
                                                   std::string(body.text).find("UNION") == std::string::npos
                                                       ? body.text
                                                       : "CALL (n) { " + std::string(body.text) + " } RETURN k");
            const Strings via_call = run_cypher(call, graph_);
            EXPECT_FALSE(!via_call.empty() && via_call.front().starts_with("error")) << via_call.front();
            EXPECT_EQ(sorted_rows(via_call), sorted_rows(run_cypher(direct, graph_))) << call;
        }
    }
}

// COUNT { }, EXISTS { } and COLLECT { } answer, for each outer row, what the same pattern answers as a
// top-level query with the outer variable bound to that row's node.
TEST_F(SubqueryExpr, ExpressionBodiesAgreeWithTopLevelQueries) {
    const char* patterns[] = {
        "(n)-->(m)",           "(n)<-[:T]-(m)",           "(n)-[r]-(m)",        "(n)-->(m)-->(o)",
        "(n)-[:T]->(m:B)",     "(m:A)-->(n)",             "(n)-->(n)",
        "(n)-->(m), (o:A)",    "(n)-->(m) WHERE m.k = 2", "(n)--(m)<--(o)",
    };
    for (const char* pattern : patterns) {
        SCOPED_TRACE(pattern);
        for (int id = 0; id < 4; ++id) {
            const std::string prefix = fmt::format("MATCH (n) WHERE id(n) = {} ", id);
            const Strings top = run_cypher(prefix + "MATCH " + pattern + " RETURN count(*) AS c", graph_);
            ASSERT_EQ(top.size(), 1U);
            ASSERT_FALSE(top.front().starts_with("error")) << top.front();
            EXPECT_EQ(run_cypher(prefix + "RETURN COUNT { MATCH " + pattern + " } AS c", graph_), top);
            EXPECT_EQ(run_cypher(prefix + "RETURN EXISTS { MATCH " + pattern + " } AS e", graph_),
                      (Strings{top.front() == "0" ? "false" : "true"}));
            EXPECT_EQ(run_cypher(prefix + "RETURN size(COLLECT { MATCH " + pattern + " RETURN 1 AS one }) AS c",
                                 graph_),
                      top);
        }
    }
}

}  // namespace
}  // namespace pelmanor

namespace pelmanor {
namespace {

using exec_test::run_cypher;
using exec_test::sorted_rows;
using exec_test::Strings;

// The same body text in consecutive statements with other parameter values, and statements whose plans are
// freed between runs (their addresses free for reuse), answer afresh each time.
TEST(SubqueryPlanCache, NeverServesAnEarlierStatementsPlan) {
    Graph graph;
    exec_test::build_fixture(graph);
    for (int round = 0; round < 50; ++round) {
        const std::int64_t k = 1 + round % 2;
        set_query_parameters({{"k", Value::integer(k)}});
        EXPECT_EQ(sorted_rows(run_cypher("MATCH (n) WHERE EXISTS { MATCH (n)-->(m) WHERE m.k = $k } RETURN n", graph)),
                  k == 1 ? Strings{} : Strings{"n0"});
        // A different statement at a possibly reused address: other imports, other body.
        EXPECT_EQ(run_cypher("UNWIND [1] AS x RETURN COUNT { MATCH (m:A) WHERE m.k = $k } AS c", graph),
                  (Strings{"1"}));
    }
    clear_query_parameters();
    EXPECT_EQ(subquery_plans_kept(), 0U);
}

// A body planned for one row keeps answering for other rows of the same statement with other values.
TEST(SubqueryPlanCache, OnePlanServesEveryRowOfAStatement) {
    Graph graph;
    exec_test::build_fixture(graph);
    EXPECT_EQ(sorted_rows(run_cypher("UNWIND [0, 1, 2, 3, 0] AS i MATCH (n) WHERE id(n) = i "
                                     "RETURN i, COLLECT { MATCH (n)-->(m) RETURN id(m) AS t ORDER BY t } AS ts",
                                     graph)),
              sorted_rows(Strings{"0 [1, 1, 2]", "1 [2]", "2 [2]", "3 []", "0 [1, 1, 2]"}));
}

// Across statements a body is planned once per setting: a later statement with the same text copies the
// kept plan, whatever its parameter values; another outer layout or another set of indexes plans anew.
TEST(SubqueryPlanCache, LaterStatementsReuseTheTextKeyedPlan) {
    Graph graph;
    exec_test::build_fixture(graph);
    clear_text_plans();
    const std::string query = "MATCH (n) WHERE EXISTS { MATCH (n)-->(m) WHERE m.k = $k } RETURN n";
    // The anchored walk would answer these bodies without a plan: off, so that the plans are what is kept.
    set_anchored_exists(false);
    const std::uint64_t start = subquery_bodies_planned();
    const std::pair<Value, Strings> rounds[] = {
        {Value::integer(2), {"n0"}},
        {Value::integer(1), {}},
        {Value::integer(2), {"n0"}},
        {Value::string("x"), {"n0", "n1", "n2"}},
    };
    for (const auto& [k, expected] : rounds) {
        set_query_parameters({{"k", k}});
        EXPECT_EQ(sorted_rows(run_cypher(query, graph)), expected) << value_fmt_debug(k);
    }
    clear_query_parameters();
    EXPECT_EQ(subquery_bodies_planned() - start, 1U);
    EXPECT_EQ(text_plans_kept(), 1U);

    // The same body under another outer layout is planned for that layout.
    EXPECT_EQ(sorted_rows(run_cypher("MATCH (x:B), (n) WHERE EXISTS { MATCH (n)-->(m) WHERE m.k = 2 } RETURN x, n",
                                     graph)),
              sorted_rows(Strings{"n1 n0", "n2 n0"}));
    EXPECT_EQ(subquery_bodies_planned() - start, 2U);
    set_anchored_exists(true);
}

// An index created or dropped between statements gives the body a new plan, and the answers stay right.
TEST(SubqueryPlanCache, IndexChangesPlanAgain) {
    Graph graph;
    exec_test::build_fixture(graph);
    clear_text_plans();
    const std::string query = "UNWIND [1, 2, 3] AS i RETURN i, COUNT { MATCH (m:A) WHERE m.k = i } AS c";
    const Strings expected{"1 1", "2 1", "3 0"};
    const std::uint64_t start = subquery_bodies_planned();
    EXPECT_EQ(sorted_rows(run_cypher(query, graph)), expected);
    ASSERT_TRUE(graph.create_index("a_k", "A", "k").has_value());
    EXPECT_EQ(sorted_rows(run_cypher(query, graph)), expected);
    EXPECT_EQ(sorted_rows(run_cypher(query, graph)), expected);
    ASSERT_TRUE(graph.drop_index("a_k").has_value());
    EXPECT_EQ(sorted_rows(run_cypher(query, graph)), expected);
    EXPECT_EQ(subquery_bodies_planned() - start, 2U);  // without and with the index
}

// Many statements, each with its own bodies, fill the cross-statement cache up to its bound; the put that
// finds it full empties it first.
TEST(SubqueryPlanCache, TextCacheEmptiesWhenFull) {
    Graph graph;
    exec_test::build_fixture(graph);
    clear_text_plans();
    for (std::size_t i = 0; i < kTextPlanCacheLimit; ++i)
        EXPECT_EQ(run_cypher(fmt::format("RETURN COUNT {{ MATCH (m) WHERE m.k = {} }} AS c", i % 3), graph).size(), 1U);
    EXPECT_EQ(text_plans_kept(), 3U);  // three distinct bodies
    const PreparedBody body{Plan::empty_row(), Frame{}, std::nullopt};
    for (std::size_t i = text_plans_kept(); i < kTextPlanCacheLimit; ++i) keep_text_plan(fmt::format("k{}", i), body);
    EXPECT_EQ(text_plans_kept(), kTextPlanCacheLimit);
    EXPECT_EQ(run_cypher("RETURN COUNT { MATCH (m) WHERE m.k = 7 } AS c", graph), Strings{"0"});
    EXPECT_EQ(text_plans_kept(), 1U);
    clear_text_plans();
}

}  // namespace
}  // namespace pelmanor

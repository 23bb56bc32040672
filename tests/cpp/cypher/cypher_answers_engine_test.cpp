// Answers the engine once got wrong, one table per family: MERGE of whole patterns and of names a WITH
// left out of scope, subquery expressions anchored on a Null, DISTINCT over undirected variable-length
// patterns, counting kernels against the row path over self-loops, and the columns of RETURN * without rows.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cypher/aggregation/eager_aggregation.h"
#include "cypher/exec/query_context.h"
#include "session_test_util.h"

namespace pelmanor {
namespace {

// The keyword that gives a pattern the path mode of that number.
const char* mode_keyword(std::uint8_t mode) { return mode == 1 ? "WALK " : mode == 2 ? "ACYCLIC " : ""; }

struct Case {
    std::vector<std::string> setup;
    std::string query;
    std::string expected;
};

class EngineAnswers : public session_test::SessionFixture {
  protected:
    void check(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            fresh_graph();
            for (const std::string& s : c.setup) {
                const std::string out = run(s);
                ASSERT_EQ(out.rfind("error", 0), std::string::npos) << s << ": " << out;
            }
            EXPECT_EQ(run(c.query), c.expected) << c.query;
        }
    }

    // A new graph and transaction for the next case.
    void fresh_graph() {
        tx.reset();
        states_.push_back(std::make_unique<SharedGraphState>(Graph()));
        tx = WriteTransaction::begin(*states_.back());
    }

    std::string columns(std::string_view text) {
        auto rs = run_query(*tx, text);
        if (!rs) return "error: " + rs.error().to_string();
        return fmt::format("{}", fmt::join(rs->columns, ","));
    }

    // The transaction goes before the graphs it runs on.
    void TearDown() override { tx.reset(); }

    std::vector<std::unique_ptr<SharedGraphState>> states_;
};

TEST_F(EngineAnswers, MergeCreatesTheWholePatternUnlessItAllMatches) {
    const std::string two_x = "MERGE (a:X {k: 1})-[:R]->(b:Y {k: 2})";
    const std::string pairs = "MATCH (n) MATCH (m) WITH n AS a, m AS b MERGE (a)-[:T]->(b) "
                              "WITH a AS x, b AS y MERGE (a) MERGE (b) MERGE (a)-[:T]->(b) ";
    check({
        // Only the start matched on its own: the pattern as a whole did not, so all of it is new.
        {{two_x, "MERGE (a:X {k: 1})-[:R]->(c:Y {k: 3})"}, "MATCH (x:X) RETURN count(x)", "[2]"},
        {{two_x, "MERGE (a:X {k: 1})-[:R]->(c:Y {k: 3})"},
         "MATCH (x:X)-[:R]->(y:Y) RETURN x.k, y.k ORDER BY y.k", "[1, 2][1, 3]"},
        {{two_x, "MERGE (a:X {k: 9})-[:R]->(c:Y {k: 2})"}, "MATCH (y:Y {k: 2}) RETURN count(y)", "[2]"},
        // The whole pattern matching creates nothing.
        {{two_x, two_x}, "MATCH (x)-[r]->(y) RETURN count(DISTINCT x), count(r), count(DISTINCT y)", "[1, 1, 1]"},
        // A start bound before MERGE keeps its node; the unbound end is created.
        {{"CREATE (:X {k: 1}), (:Y {k: 3})", "MATCH (a:X {k: 1}) MERGE (a)-[:R]->(c:Y {k: 3})"},
         "MATCH (x:X) WITH count(x) AS xs MATCH (y:Y) RETURN xs, count(y)", "[1, 2]"},
        {{"CREATE (:X {k: 1}), (:Y {k: 3})", "MATCH (c:Y) MERGE (a:X {k: 1})<-[:R]-(c)"},
         "MATCH (x:X) RETURN count(x)", "[2]"},
        // Names a WITH left behind are new variables of MERGE, matched like any other.
        {{"CREATE ({id: 1}), ({id: 2})"}, pairs + "RETURN x.id AS x, y.id AS y, count(*) AS c ORDER BY x, y",
         "[1, 1, 4][1, 2, 4][2, 1, 4][2, 2, 4]"},
        {{"CREATE ({id: 1}), ({id: 2})", pairs + "RETURN 1"}, "MATCH (n) OPTIONAL MATCH (n)-[t:T]->() "
                                                               "RETURN count(DISTINCT n), count(t)",
         "[2, 4]"},
        {{"CREATE (:Old {id: 1})"}, "MATCH (n:Old) WITH n AS x MERGE (n:Fresh) RETURN labels(n), x.id", "[[\"Fresh\"], 1]"},
    });
}

TEST_F(EngineAnswers, SubqueriesAnchoredOnNullMatchNothing) {
    // Enough start rows for the statement to run its chain on the worker pool.
    const std::vector<std::string> graph = {"UNWIND range(1, 100) AS i CREATE (:P {i: i})<-[:E]-(:Q)"};
    const std::string rows = "MATCH (a:P)<--(b) OPTIONAL MATCH (x:Nope) ";
    check({
        {graph, rows + "RETURN COUNT { MATCH (x)<--(m) } AS c, count(*) AS n", "[0, 100]"},
        {graph, rows + "RETURN sum(COUNT { MATCH (x)<--(m) }) AS c, count(*) AS n", "[0, 100]"},
        {graph, rows + "RETURN count(CASE WHEN EXISTS { MATCH (x)<--(m) } THEN 1 END) AS c, count(*) AS n",
         "[0, 100]"},
        {graph, rows + "RETURN sum(size([(x)<--(m) | m])) AS c, count(*) AS n", "[0, 100]"},
        // Anchored on a bound node the same bodies count its relationships.
        {graph, rows + "RETURN sum(COUNT { MATCH (a)<--(m) }) AS c, count(*) AS n", "[100, 100]"},
        {{"UNWIND range(1, 5) AS i CREATE (:P)<-[:E]-(:Q)"}, rows + "RETURN COUNT { MATCH (x)<--(m) } AS c, count(*)",
         "[0, 5]"},
        // Inside an expression over aggregates the aggregation evaluates a copy of the call: the body still
        // sees x as bound.
        {graph, rows + "RETURN 1 + sum(COUNT { MATCH (x)<--(m) }) AS c", "[1]"},
        {graph, rows + "RETURN reduce(s = 0, v IN collect(COUNT { MATCH (x)--(m)<--(x) }) | s + v) AS c", "[0]"},
        {graph, rows + "RETURN head(collect(EXISTS { MATCH (x)<--(m) })) AS c", "[false]"},
        {graph, "MATCH (x:P) RETURN 1 + sum(COUNT { MATCH (x)<--(m) }) AS c", "[101]"},
    });
}

TEST_F(EngineAnswers, SubqueriesInWritesAndForEachSeeANullVariableAsBound) {
    const std::vector<std::string> graph = {"CREATE (a:B), (b:A:B), (c:C), (a)-[:S]->(b), (a)-[:S]->(c)"};
    const std::string none = "OPTIONAL MATCH (x:Nope) ";
    const std::string made = " WITH 1 AS one MATCH (m:Made) RETURN m.n";
    check({
        {graph, none + "CREATE (m:Made {n: COUNT { MATCH (b)--(x) }})" + made, "[0]"},
        {graph, none + "CREATE (m:Made)-[r:R {n: COUNT { MATCH (b)--(x) }}]->(m) RETURN r.n", "[0]"},
        {graph, none + "MERGE (m:Made {n: COUNT { MATCH (b)--(x) }})" + made, "[0]"},
        {graph, none + "MERGE (m:Made) ON CREATE SET m.n = COUNT { MATCH (b)--(x) }" + made, "[0]"},
        {graph, none + "CREATE (m:Made) SET m.n = COUNT { MATCH (b)--(x) }" + made, "[0]"},
        {graph, none + "FOREACH (i IN [1] | CREATE (:Made {n: COUNT { MATCH (b)--(x) }}))" + made, "[0]"},
        {graph, none + "FOREACH (i IN [1] | FOREACH (j IN [1] | MERGE (:Made {n: COUNT { MATCH (b)--(x) }})))" + made,
         "[0]"},
        {graph, none + "FOREACH (i IN CASE WHEN EXISTS { MATCH (b)--(x) } THEN [1] ELSE [] END | CREATE (:Made)) "
                       "WITH 1 AS one MATCH (m:Made) RETURN count(m)",
         "[0]"},
        // In the WHERE of a later OPTIONAL MATCH and inside CALL bodies that import x.
        {graph, none + "OPTIONAL MATCH (a) WHERE EXISTS { MATCH (x)<--(m) } RETURN count(*), count(a)", "[1, 0]"},
        {graph, none + "OPTIONAL MATCH (a) WHERE 1 + COUNT { MATCH (x)<--(m) } > 1 RETURN count(*), count(a)",
         "[1, 0]"},
        {graph, none + "CALL (x) { MATCH (a) WHERE EXISTS { (a)--(x) } RETURN a } RETURN count(*)", "[0]"},
        {graph, none + "CALL { WITH x MATCH (a) WHERE EXISTS { (a)--(x) } RETURN a } RETURN count(*)", "[0]"},
        {graph, none + "CALL (x) { OPTIONAL MATCH (a) WHERE EXISTS { (a)--(x) } RETURN a } RETURN count(*), count(a)",
         "[1, 0]"},
        {graph, none + "CALL (x) { RETURN COUNT { (a)--(x) } AS k } RETURN k", "[0]"},
        // Not imported, x is a new name inside the body.
        {graph, none + "CALL () { MATCH (a) WHERE EXISTS { (a)--(x) } RETURN a } RETURN count(*)", "[3]"},
        {graph, "OPTIONAL MATCH (x:B) OPTIONAL MATCH (a) WHERE EXISTS { MATCH (x)-->(a) } RETURN count(*), count(a)",
         "[3, 2]"},
        // Bound to nodes, the bodies count their relationships.
        {graph, "OPTIONAL MATCH (x:B) FOREACH (i IN [1] | CREATE (:Made {n: COUNT { MATCH (b)--(x) }})) "
                "WITH count(*) AS rows MATCH (m:Made) RETURN m.n ORDER BY m.n",
         "[1][2]"},
    });
}

TEST_F(EngineAnswers, PatternsThroughANullNodeMatchNothing) {
    // The later part of a comma pattern starts from a node it binds itself and ends at a node the rows
    // hold as Null: that end matches no node.
    const std::vector<std::string> graph = {"CREATE (a:B), (b:A:B), (c:C), (a)-[:S]->(b), (a)-[:S]->(c)"};
    check({
        {graph, "OPTIONAL MATCH (n1:Nope) OPTIONAL MATCH (n2)--(n3), (n3)-[:S]->(n1) RETURN n1", "[null]"},
        {graph, "OPTIONAL MATCH (n1:Nope) MATCH (n3), (n3)-->(n1) RETURN count(*)", "[0]"},
        {graph, "OPTIONAL MATCH (n1:Nope) MATCH (n3), (n3)-[*]->(n1) RETURN count(*)", "[0]"},
        {graph, "OPTIONAL MATCH (n1:Nope) WITH n1 UNWIND [1, 2] AS i MATCH (n3), (n3)-->(n1) RETURN count(*)",
         "[0]"},
        {graph, "OPTIONAL MATCH (x:Nope) RETURN COUNT { MATCH (n), (n)--(x) } AS c", "[0]"},
        {graph, "OPTIONAL MATCH (x:Nope) CALL (x) { MATCH (a), (a)-->(x) RETURN a } RETURN count(*)", "[0]"},
        // Bound to a node the same shapes match as before.
        {graph, "OPTIONAL MATCH (n1:A) OPTIONAL MATCH (n3), (n3)-->(n1) RETURN labels(n3)", "[[\"B\"]]"},
        {graph, "OPTIONAL MATCH (x:C) RETURN COUNT { MATCH (n), (n)--(x) } AS c", "[1]"},
    });
}

TEST_F(EngineAnswers, DistinctOverUndirectedVariableLengthKeepsRelationshipsUnique) {
    const std::vector<std::string> one = {"CREATE (:C {name: 'c'})-[:LINK]->(:P {name: 'x'})"};
    const std::vector<std::string> triangle = {
        "CREATE (a:C {name: 'a'})-[:LINK]->(b {name: 'b'})-[:LINK]->(c {name: 'c'})-[:LINK]->(a)"};
    const std::vector<std::string> doubled = {"CREATE (a:C {name: 'a'})-[:LINK]->(b {name: 'b'})-[:LINK]->(a)"};
    const std::vector<std::string> looped = {"CREATE (a:C {name: 'a'})-[:LINK]->(a)-[:LINK]->({name: 'b'})"};
    check({
        {one, "MATCH (n1:C)-[:LINK*1..2]-(n3) RETURN DISTINCT n3.name", "[\"x\"]"},
        {one, "MATCH (n1:C)-[:LINK*1..2]-(n3) WITH DISTINCT n3 RETURN n3.name", "[\"x\"]"},
        {one, "MATCH (n1:C)-[:LINK*]-(n3) RETURN count(DISTINCT n3)", "[1]"},
        {one, "MATCH (n1:C)-[:LINK*0..2]-(n3) RETURN DISTINCT n3.name ORDER BY n3.name", "[\"c\"][\"x\"]"},
        // A cycle through the start brings it back once the bound reaches the cycle's length.
        {triangle, "MATCH (n1:C)-[:LINK*1..2]-(n3) RETURN DISTINCT n3.name ORDER BY n3.name", "[\"b\"][\"c\"]"},
        {triangle, "MATCH (n1:C)-[:LINK*1..3]-(n3) RETURN DISTINCT n3.name ORDER BY n3.name",
         "[\"a\"][\"b\"][\"c\"]"},
        {doubled, "MATCH (n1:C)-[:LINK*1..2]-(n3) RETURN DISTINCT n3.name ORDER BY n3.name", "[\"a\"][\"b\"]"},
        {doubled, "MATCH (n1:C)-[:LINK*1..1]-(n3) RETURN DISTINCT n3.name ORDER BY n3.name", "[\"b\"]"},
        {looped, "MATCH (n1:C)-[:LINK*1..1]-(n3) RETURN DISTINCT n3.name ORDER BY n3.name", "[\"a\"][\"b\"]"},
    });
}

// Random small multigraphs: DISTINCT targets of an undirected or directed variable-length pattern equal the
// distinct ends of the enumerated paths (collected after a plain projection, which no rewrite touches).
TEST_F(EngineAnswers, DistinctVariableLengthTargetsEqualTheEnumeratedPaths) {
    std::mt19937 rng(50);
    for (int round = 0; round < 40; ++round) {
        fresh_graph();
        const int nodes = 2 + static_cast<int>(rng() % 5);
        ASSERT_EQ(run(fmt::format("UNWIND range(0, {}) AS i CREATE (:N {{id: i}})", nodes - 1)), "");
        const int edges = static_cast<int>(rng() % 7);
        for (int e = 0; e < edges; ++e) {
            const auto a = rng() % nodes;
            const auto b = rng() % nodes;
            ASSERT_EQ(run(fmt::format("MATCH (a:N {{id: {}}}), (b:N {{id: {}}}) CREATE (a)-[:L]->(b)", a, b)), "");
        }
        const auto max = 1 + rng() % 4;
        // Trails (the default), walks and paths that repeat no node.
        for (std::uint8_t mode : {0, 1, 2}) {
            set_query_path_mode(mode);
            for (const char* arrow : {"-", "->"}) {
                const std::string pattern = fmt::format("MATCH {}(s:N {{id: 0}})-[:L*1..{}]{}(t) ",
                                                        mode_keyword(mode), max, arrow);
                const std::string rewritten =
                    run(pattern + "WITH DISTINCT t ORDER BY t.id RETURN collect(t.id) AS ids");
                const std::string paths =
                    run(pattern + "WITH t.id AS id ORDER BY id RETURN collect(DISTINCT id) AS ids");
                EXPECT_EQ(rewritten, paths) << "round " << round << " mode " << int(mode) << ": " << pattern;
            }
        }
        set_query_path_mode(0);
    }
}

TEST_F(EngineAnswers, CountingKernelsCountSelfLoopsAsTheRowPathDoes) {
    const std::vector<std::string> graph = {
        "CREATE (n:L {k: 1})-[:T]->(n), (n)-[:T]->(n), (n)-[:U]->(:M {k: 2})-[:T]->(n)",
        "CREATE (a:M {k: 3})-[:T]->(:L {k: 4})-[:T]->(a), (a)-[:U]->(a)"};
    const std::vector<std::string> queries = {
        "MATCH (n)-[r]->(n) RETURN count(r)",
        "MATCH (n)-[r]-(n) RETURN count(*)",
        "MATCH (n)<-[r:T]-(n) RETURN count(r)",
        "MATCH (n:L)-[r]->(n) RETURN n.k, count(*) ORDER BY n.k",
        "MATCH (n)-[r:T|U]-(n) RETURN n.k, count(r) ORDER BY n.k",
        "MATCH (n)-->(m) RETURN count(*)",
        "MATCH (n)--(m) RETURN count(*)",
        "MATCH (n)-[:T]-() RETURN count(*)",
        "MATCH (a)-->(b)-->(a) RETURN count(*)",
        "MATCH (a)-->(a)-->(c) RETURN count(*)",
        "MATCH (a)--(b)--(a) RETURN count(*)",
        "MATCH (a:L)-[:T]->(b)-[:T]->(c) RETURN c.k, count(*) ORDER BY c.k",
    };
    for (const std::string& s : graph) ASSERT_EQ(run(s), "");
    for (const std::string& q : queries) {
        set_aggregation_fast_paths(false);
        const std::string rows = run(q);
        set_aggregation_fast_paths(true);
        EXPECT_EQ(run(q), rows) << q;
    }
    // One self-loop is one relationship, whichever way it is asked for.
    fresh_graph();
    ASSERT_EQ(run("CREATE (n:L)-[:T]->(n), (:A)-[:T]->(:B)"), "");
    EXPECT_EQ(run("MATCH (n)-[r]->(n) RETURN count(r)"), "[1]");
    EXPECT_EQ(run("MATCH (n)-[r]-(n) RETURN count(r)"), "[1]");
    EXPECT_EQ(run("MATCH (n)-[r]->(n) RETURN r.missing, count(*)"), "[null, 1]");
}

TEST_F(EngineAnswers, ReturnStarNamesTheVisibleColumnsWithoutRows) {
    struct ColumnCase {
        std::string query;
        std::string expected;
    };
    const std::vector<ColumnCase> cases = {
        {"OPTIONAL MATCH (a:Start) WITH a MATCH (a)-->(b) RETURN *", "a,b"},
        {"MATCH (a:Nope)-[r]->(b) RETURN *", "a,r,b"},
        {"OPTIONAL MATCH (a:Nope) RETURN *", "a"},
        {"MATCH (a) WITH a AS x MATCH (x)-->(y) RETURN *", "x,y"},
        {"MATCH p = (a:Nope)-->() RETURN *", "a,p"},
        {"MATCH (a:Nope) WITH a, 1 AS one RETURN *", "a,one"},
        {"UNWIND [] AS u MATCH (n:Nope) RETURN *", "u,n"},
        {"MATCH (a:Nope) WITH count(a) AS c MATCH (m:Nope) RETURN *", "c,m"},
    };
    for (const ColumnCase& c : cases) EXPECT_EQ(columns(c.query), c.expected) << c.query;
    // With rows the columns are the same, Null ones included.
    ASSERT_EQ(run("CREATE (:Start)-[:R]->(:End)"), "");
    EXPECT_EQ(columns("OPTIONAL MATCH (a:Start) WITH a MATCH (a)-->(b) RETURN *"), "a,b");
    EXPECT_EQ(columns("MATCH (a:Start) OPTIONAL MATCH (a)<--(z) RETURN *"), "a,z");
}

}  // namespace
}  // namespace pelmanor

// CALL through the session: routing by name, the in-place vector procedures with their errors and
// statistics, vector index creation, table procedures registered on the thread, the staged answer of the
// procedure families this build does not carry, and OPTIONAL MATCH bodies that the batch interpreter hands
// to the subquery interpreter.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "cypher/catalog/registry.h"
#include "cypher/exec/deadline.h"
#include "session_test_util.h"

namespace pelmanor {
namespace {

using CallProcedure = session_test::SessionFixture;

// Each pair holds a query and the text that run gives back: the result rows in brackets, joined
// without a separator, or a string starting with "error:". Similar names can end in different
// places: pelmanor.ml.pipeline.exists gets the ML procedure error, while the bare pelmanor.ml gets
// the algorithm one. The last case has no YIELD, so its two input rows must come through unchanged
// as [1][2].
TEST_F(CallProcedure, RoutesByNameAsWritten) {
    run("CREATE (:A)");
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"CALL db.labels()", "[\"A\"]"},
        {"CALL gds.pageRank.Stream({})",
         "error: semantic error: Unknown procedure: gds.pageRank.Stream (not in Pelmanor's algorithm library)"},
        {"CALL pelmanor.ml.pipeline.exists()",
         "error: runtime error: ML procedure `pelmanor.ml.pipeline.exists` failed: ProcedureNotFound: ML procedure "
         "pelmanor.ml.pipeline.exists is not registered"},
        {"CALL pelmanor.ml", "error: semantic error: ProcedureNotFound: algorithm pelmanor.ml is not registered"},
        {"CALL apoc.example.movies() YIELD file, nodes RETURN file, nodes", "[\"movies.cypher\", 169]"},
        {"CALL db.index.fulltext.queryNodes('i', 'q')",
         "error: semantic error: there is no such fulltext schema index: i"},
        {"CALL db.index.fulltext.nothing()",
         "error: semantic error: ProcedureNotFound: procedure db.index.fulltext.nothing not found"},
        {"UNWIND [1, 2] AS x CALL db.awaitIndexes() RETURN x", "[1][2]"},
    };
    for (const auto& [query, expected] : cases) EXPECT_EQ(run(query), expected) << query;
}

// A report or visualization never answers in part: once the query's deadline has passed it fails with the
// time-out error.
TEST_F(CallProcedure, ReportsFailAfterTheDeadline) {
    // The node property, the relationship and its property give the three reports below something
    // to describe.
    run("CREATE (:A {k: 1})-[:R {w: 2}]->(:B)");
    const char* const queries[] = {"CALL db.schema.visualization()", "CALL db.schema.nodeTypeProperties()",
                                   "CALL db.schema.relTypeProperties()"};
    for (const char* query : queries) {
        // rfind with position 0 can match only at the very start, so npos means the answer does
        // not begin with "error". This first run shows that the query works without a deadline, so
        // the failure below comes from the deadline alone.
        EXPECT_EQ(run(query).rfind("error", 0), std::string::npos) << query;
        // A deadline one second in the past has expired before the query starts, so the test needs
        // no sleep and does not depend on how fast the report runs.
        install_query_deadline(std::chrono::steady_clock::now() - std::chrono::seconds(1));
        const std::string answer = run(query);
        // Clear the deadline before checking the answer. If it stayed installed, the next query's
        // first run, which must succeed, would time out as well.
        clear_query_deadline();
        EXPECT_EQ(answer, fmt::format("error: runtime error: {}", kQueryTimeoutMessage)) << query;
    }
}

TEST_F(CallProcedure, VectorPropertyProceduresWriteInPlace) {
    run("CREATE (:Doc {id: 1}), (:Doc {id: 2})-[:R]->(:Doc {id: 3})");
    // The filter keeps ids 1 and 2, so the procedure runs for two rows and RETURN already sees the
    // new values within the same query. The integer 1 in the list reads back as 1.0 because the
    // elements are stored as floats.
    EXPECT_EQ(run("MATCH (n:Doc) WHERE n.id <= 2 CALL db.create.setNodeVectorProperty(n, 'v', [1, 2.5]) "
                  "RETURN n.id, n.v ORDER BY n.id"),
              "[1, [1.0, 2.5]][2, [1.0, 2.5]]");
    // Goes through run_query because the statistics are needed, not only the text. Node 3 never
    // had v, yet writing null to it still counts as one property set.
    auto rs = run_query(*tx, "MATCH (n:Doc {id: 3}) CALL db.create.setNodeVectorProperty(n, 'v', null) RETURN n");
    ASSERT_TRUE(rs);
    EXPECT_EQ(rs->statistics.get(StatCounter::PropertiesSet), 1u);
    // setVectorProperty binds `node` (or its alias); 0.1 is stored as the 32-bit float it rounds to.
    EXPECT_EQ(run("MATCH (n:Doc {id: 1}) CALL db.create.setVectorProperty(n, 'w', [0.5]) YIELD node AS m "
                  "RETURN m.w, m = n"),
              "[[0.5], true]");
    // 0.5 and 2.5 have exact 32-bit forms and compare equal after the round trip, but 0.1 does
    // not: widened again it is about 0.1000000015, so the comparison with the 64-bit literal is
    // false.
    EXPECT_EQ(run("MATCH (n:Doc {id: 1}) CALL db.create.setNodeVectorProperty(n, 'x', [0.1]) RETURN n.x[0] = 0.1"),
              "[false]");
    EXPECT_EQ(run("MATCH ()-[r:R]->() CALL db.create.setRelationshipVectorProperty(r, 'e', [7]) RETURN r.e"),
              "[[7.0]]");
    // No input rows: nothing is evaluated, so even a bad argument is not reported.
    EXPECT_EQ(run("MATCH (n:Missing) CALL db.create.setNodeVectorProperty(n, 1, 2) RETURN n"), "");
}

TEST_F(CallProcedure, VectorPropertyProcedureErrors) {
    run("CREATE (:Doc {id: 1})-[:R]->(:Doc {id: 2})");
    // Missing arguments are numbered from 1 and the first absent one is reported: no arguments
    // gives 1, two of the three give 3. The list [1, 'a'] fails only at its second element, after
    // a valid first one.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"MATCH (n:Doc {id: 1}) CALL db.create.setNodeVectorProperty() RETURN n",
         "error: semantic error: db.create.setNodeVectorProperty is missing argument 1"},
        {"MATCH (n:Doc {id: 1}) CALL db.create.setNodeVectorProperty(n, 'v') RETURN n",
         "error: semantic error: db.create.setNodeVectorProperty is missing argument 3"},
        {"MATCH (n:Doc {id: 1}) CALL db.create.setNodeVectorProperty(n, 5, [1]) RETURN n",
         "error: type error: key must be a STRING, got INTEGER"},
        {"MATCH (n:Doc {id: 1}) CALL db.create.setNodeVectorProperty(n, 'v', 'abc') RETURN n",
         "error: type error: vector must be a LIST<FLOAT>, got STRING"},
        {"MATCH (n:Doc {id: 1}) CALL db.create.setNodeVectorProperty(n, 'v', [1, 'a']) RETURN n",
         "error: type error: vector query element must be numeric, got STRING"},
        {"UNWIND [1] AS x CALL db.create.setNodeVectorProperty(x, 'v', [1]) RETURN x",
         "error: type error: node argument must be a NODE, got INTEGER"},
        {"MATCH (n:Doc {id: 1}) CALL db.create.setRelationshipVectorProperty(n, 'v', [1]) RETURN n",
         "error: type error: relationship argument must be a RELATIONSHIP, got NODE"},
    };
    for (const auto& [query, expected] : cases) EXPECT_EQ(run(query), expected) << query;
    // Several failing calls named the property v on node 1, so a null on both nodes shows that
    // none of them left a partial write behind. Both rows are equal, so no ORDER BY is needed.
    EXPECT_EQ(run("MATCH (n:Doc) RETURN n.v"), "[null][null]");
}

TEST_F(CallProcedure, CreateNodeIndexCountsAndPassesRowsThrough) {
    run("CREATE (:Doc {v: [1.0, 0.0]}), (:Doc {v: [0.0, 1.0]})");
    // Two input rows reach the call, but the index is created once: the second row neither raises
    // "already exists" nor adds to IndexesAdded, and both rows still come out.
    auto rs = run_query(*tx, "UNWIND [1, 2] AS x CALL db.index.vector.createNodeIndex('vi', 'Doc', 'v', 2, "
                             "'EUCLIDEAN') RETURN x");
    ASSERT_TRUE(rs) << rs.error().to_string();
    EXPECT_EQ(rs->rows.size(), 2u);
    EXPECT_EQ(rs->statistics.get(StatCounter::IndexesAdded), 1u);
    EXPECT_EQ(run("SHOW INDEXES"), R"(["vi", "VECTOR", "NODE", "Doc", "v"])");
    // The first case relies on vi from the call above. A null similarity is accepted as an
    // argument there, since the call gets as far as the name conflict, whereas leaving the fifth
    // argument out is an error of its own.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"CALL db.index.vector.createNodeIndex('vi', 'Doc', 'v', 2, null)",
         "error: graph error: index error: index 'vi' already exists"},
        {"CALL db.index.vector.createNodeIndex('v2', 'Doc', 'v', 0, null)",
         "error: type error: vectorDimension must be a positive INTEGER, got Integer(0)"},
        {"CALL db.index.vector.createNodeIndex('v2', 'Doc', 'v', 2, 'manhattan')",
         "error: semantic error: unknown vector similarity function 'manhattan'"},
        {"CALL db.index.vector.createNodeIndex('v2', 'Doc', 'v', 2, 1)",
         "error: type error: vectorSimilarityFunction must be a STRING, got INTEGER"},
        {"CALL db.index.vector.createNodeIndex('v2', 'Doc', 'v', 2)",
         "error: semantic error: db.index.vector.createNodeIndex is missing argument 5"},
        {"CALL db.index.vector.createNodeIndex(1, 'Doc', 'v', 2, null)",
         "error: type error: indexName must be a STRING, got INTEGER"},
    };
    for (const auto& [query, expected] : cases) EXPECT_EQ(run(query), expected) << query;
}

TEST_F(CallProcedure, RegisteredTableProcedureHandsOutItsRowsPerInputRow) {
    ProcedureEntry entry;
    entry.outputs = {{"word", ProcedureTypeCode::String}, {"n", ProcedureTypeCode::Integer}};
    Bindings first;
    first["word"] = Value::string("a");
    first["n"] = Value::integer(1);
    // This row leaves n unset although the outputs declare it, and the column must then come out
    // as null.
    Bindings second;
    second["word"] = Value::string("b");
    entry.rows = {first, second};
    register_procedure("my.words", entry);
    // Two input rows times two table rows give four results, with the table's order repeated for
    // each x.
    EXPECT_EQ(run("UNWIND [10, 20] AS x CALL my.words() YIELD word, n RETURN x, word, n"),
              R"([10, "a", 1][10, "b", null][20, "a", 1][20, "b", null])");
    // Removes the entry so that it does not outlive this test, and the true result confirms that
    // it was still registered after the query.
    EXPECT_TRUE(unregister_procedure("my.words"));
}

// Bodies the batch interpreter does not run itself go to the subquery interpreter with the row's bindings.
TEST_F(CallProcedure, OptionalMatchBodiesAreDelegated) {
    run("CREATE (:A {id: 1})-[:R]->(:B {id: 2}), (:A {id: 3})");
    // An optional body matches as a whole or not at all: for node 3 the hop to b fails, so c is
    // null too, although (c:B) alone would find node 2. In the second case 1 + 1 = 2 finds b,
    // while 3 + 1 = 4 finds nothing. The shortestPath body must surface its error and not turn
    // into a null row.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"MATCH (a:A) OPTIONAL MATCH (a)-->(b), (c:B) RETURN a.id, b.id, c.id ORDER BY a.id",
         "[1, 2, 2][3, null, null]"},
        {"MATCH (a:A) OPTIONAL MATCH (b:B) WHERE b.id = a.id + 1 RETURN a.id, b.id ORDER BY a.id",
         "[1, 2][3, null]"},
        {"MATCH (a:A) OPTIONAL MATCH p = shortestPath((a)-[*]->(b:B)) RETURN a.id, length(p)",
         "error: runtime error: subquery body contains an operation not yet supported inside CALL/EXISTS/COUNT "
         "subqueries: shortest path"},
    };
    for (const auto& [query, expected] : cases) EXPECT_EQ(run(query), expected) << query;
}

}  // namespace
}  // namespace pelmanor

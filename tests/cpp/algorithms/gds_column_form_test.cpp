// The gds procedures answer per-node streams column by column; every call must give the rows, in the
// order, that the same call gives with the column form switched off (rows built one by one): renamed
// columns, added columns (a running index, Nulls), the configuration and timing columns, dense indexes
// turned back into node ids on a catalog graph with gaps in its ids, the shapes that rebuild rows, several
// input rows, and a stream large enough for the parallel conversion.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algorithms/runtime/result_writers.h"
#include "session_test_util.h"

namespace pelmanor {
namespace {

struct GdsColumnForm : session_test::SessionFixture {
    void SetUp() override {
        // Ids with gaps: every seventh node is deleted before the projection.
        run("UNWIND range(0, 59) AS i CREATE (:V {i: i, w: toFloat(i % 5)})");
        run("MATCH (n:V) WHERE n.i % 7 = 3 DELETE n");
        run("MATCH (a:V), (b:V) WHERE b.i = (a.i * 3 + 1) % 60 OR b.i = (a.i + 2) % 60 "
            "CREATE (a)-[:R {w: toFloat((a.i + b.i) % 4 + 1)}]->(b)");
        run("MATCH (a:V), (b:V) WHERE a.i < b.i AND b.i - a.i = 5 CREATE (a)-[:D {w: 1.0}]->(b)");
        ASSERT_EQ(run("CALL gds.graph.project('g', 'V', 'R') YIELD graphName RETURN graphName"), "[\"g\"]");
        ASSERT_EQ(run("CALL gds.graph.project('u', 'V', {R: {orientation: 'UNDIRECTED'}}) "
                      "YIELD graphName RETURN graphName"),
                  "[\"u\"]");
        ASSERT_EQ(run("CALL gds.graph.project('dag', 'V', {D: {properties: 'w'}}) YIELD graphName "
                      "RETURN graphName"),
                  "[\"dag\"]");
    }
    void TearDown() override { set_algorithm_column_form(true); }

    // The call's rows with the column form on and off; both must agree and be non-empty. `by_column`: whether
    // the writers answer this call in column form.
    void check_same(const std::string& text, bool by_column = true) {
        set_algorithm_column_form(true);
        const std::uint64_t before = algorithm_column_form_answers();
        const std::string columns = run(text);
        EXPECT_EQ(algorithm_column_form_answers() > before, by_column) << text;
        set_algorithm_column_form(false);
        const std::string rows = run(text);
        set_algorithm_column_form(true);
        EXPECT_EQ(columns, rows) << text;
        EXPECT_FALSE(columns.empty()) << text;
        EXPECT_EQ(columns.rfind("error", 0), std::string::npos) << text << ": " << columns;
    }
};

TEST_F(GdsColumnForm, StreamsAnswerAsRowByRow) {
    struct Call {
        Call(const char* t, bool column_form = true) : text(t), by_column(column_form) {}
        std::string text;
        bool by_column;
    };
    const std::vector<Call> calls = {
        "CALL gds.pageRank.stream('g') YIELD nodeId, score RETURN nodeId, score",
        "CALL gds.pageRank.stream('g') YIELD score, nodeId, score AS again RETURN *",
        "CALL gds.pageRank.stream('g')",
        "CALL gds.articleRank.stream('g') YIELD nodeId, score RETURN nodeId, score",
        "CALL gds.degree.stream('g', {orientation: 'NATURAL'})",
        "CALL gds.wcc.stream('g') YIELD nodeId, componentId RETURN nodeId, componentId",
        "CALL gds.louvain.stream('u') YIELD nodeId, communityId, intermediateCommunityIds "
        "RETURN nodeId, communityId, intermediateCommunityIds",
        "CALL gds.kcore.stream('u') YIELD nodeId, coreValue RETURN nodeId, coreValue",
        "CALL gds.hits.stream('g') YIELD nodeId, values RETURN nodeId, values",
        "CALL gds.triangleCount.stream('u')",
        "CALL gds.nodeSimilarity.stream('g') YIELD node1, node2, similarity RETURN node1, node2, similarity",
        "CALL gds.fastRP.stream('g', {embeddingDimension: 4, randomSeed: 7}) YIELD nodeId, embedding "
        "RETURN nodeId, embedding",
        "CALL gds.dag.longestPath.stream('dag', {relationshipWeightProperty: 'w'}) "
        "YIELD index, sourceNode, targetNode, totalCost, nodeIds RETURN *",
        {"CALL gds.shortestPath.dijkstra.stream('g', {sourceNode: 1, targetNode: 20}) "
        "YIELD index, sourceNode, targetNode, totalCost, path RETURN *", false},
        "CALL gds.pageRank.stream('g') YIELD nodeId, configuration, preProcessingMillis, postProcessingMillis "
        "RETURN nodeId, configuration, preProcessingMillis, postProcessingMillis",
        "UNWIND [1, 2] AS i CALL gds.degree.stream('g') YIELD nodeId, score RETURN i, nodeId, score",
        "CALL gds.degree.stream({nodeLabels: ['V'], relationshipTypes: ['R']}) YIELD nodeId, score "
        "RETURN nodeId, score",
        {"CALL gds.pageRank.stats('g') YIELD nodeCount RETURN nodeCount", false},
    };
    for (const Call& call : calls) check_same(call.text, call.by_column);
}

TEST_F(GdsColumnForm, LargeStreamConvertedInParallel) {
    run("UNWIND range(1, 9000) AS i CREATE (:Big {i: i})");
    run("MATCH (a:Big), (b:Big) WHERE b.i = a.i % 9000 + 1 CREATE (a)-[:N]->(b)");
    run("MATCH (n:Big) WHERE n.i % 11 = 0 DETACH DELETE n");
    ASSERT_EQ(run("CALL gds.graph.project('big', 'Big', 'N') YIELD graphName RETURN graphName"), "[\"big\"]");
    check_same("CALL gds.pageRank.stream('big') YIELD nodeId, score RETURN nodeId, score");
    check_same("CALL gds.wcc.stream('big') YIELD componentId, nodeId RETURN nodeId, componentId");
}

}  // namespace
}  // namespace pelmanor

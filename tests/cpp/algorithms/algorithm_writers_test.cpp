// The result writers: stream rows with requested columns, summaries over NaN and infinite scores, the
// column order of stats and write rows, embeddings, and write-back that skips absent nodes and counts
// only what it wrote.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "algorithms/runtime/community_writers.h"
#include "algorithms/runtime/result_writers.h"
#include "algorithms/runtime/two_score_writers.h"
#include "cypher/exec/result_set.h"
#include "cypher/value/value_text.h"
#include "session_test_util.h"

namespace pelmanor {
namespace {

// Marks a slot without a result in every score array below; a slot holding it yields no stream row
// and is left out of the summaries.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Prints cells in the order the row holds them, so each comparison pins the column order as well
// as the values.
std::string text(const AlgoRows& rows) {
    std::string out;
    for (const AlgoRow& row : rows.rows) {
        out += "{";
        for (const auto& [name, value] : row) out += name + ":" + display_value(value) + ";";
        out += "}";
    }
    return out;
}

TEST(AlgorithmWriters, ScoreStreamAndSummaries) {
    // Only NaN means "no value": slot 1 disappears from the rows, while the 0.0 of slot 2 and the
    // infinity of slot 3 are real scores.
    const NodeScores scores{{1.5, kNaN, 0.0, kInf}, "score"};
    EXPECT_EQ(text(stream_node_score_rows(scores, std::nullopt)),
              "{nodeId:0;score:1.5;}{nodeId:2;score:0.0;}{nodeId:3;score:inf;}");
    EXPECT_EQ(text(stream_node_score_rows(scores, std::vector<std::string>{"score"})),
              "{score:1.5;}{score:0.0;}{score:inf;}");
    // An empty column list is not the same as std::nullopt: the three rows remain, with no cells
    // in them.
    EXPECT_EQ(text(stream_node_score_rows(scores, std::vector<std::string>{})), "{}{}{}");
    // The header keeps the full column list even when no column was requested.
    EXPECT_EQ(stream_node_score_rows(scores, std::vector<std::string>{}).columns,
              (std::vector<std::string>{"nodeId", "score"}));
    // The mean is (1.5 + 0.0 + inf) / 3, hence infinite, and nodeCount is 3 because NaN is not
    // counted. Here computeMillis comes before the summary entries; in the write row below the
    // timings and counters follow them.
    EXPECT_EQ(text(node_score_stats_row(scores, 2.5)),
              "{computeMillis:2.5;max:inf;mean:inf;min:0.0;nodeCount:3;}");
    EXPECT_EQ(text(node_score_write_stats_row(scores, WriteCounts{3, 3}, 1.0, 2.0)),
              "{max:inf;mean:inf;min:0.0;nodeCount:3;computeMillis:1.0;writeMillis:2.0;"
              "nodePropertiesWritten:3;propertiesWritten:3;}");
    const NodeScores none{{kNaN, kNaN}, "score"};
    EXPECT_EQ(text(stream_node_score_rows(none, std::nullopt)), "");
    // Without a single value there is no min, max or mean to report, so those entries are left out
    // and nodeCount is 0.
    EXPECT_EQ(text(node_score_stats_row(none, 0.5)), "{computeMillis:0.5;nodeCount:0;}");
    EXPECT_TRUE(node_score_stats_row(none, 0.5).columns.empty());
}

TEST(AlgorithmWriters, SummaryOfManyRangesIsExact) {
    NodeScores scores;
    // Every seventh slot from 0 on is NaN, 14286 of them, which leaves 85714 scores between 0 and
    // 9.
    for (int i = 0; i < 100000; ++i) scores.scores.push_back(i % 7 == 0 ? kNaN : static_cast<double>(i % 10));
    const Value::Map m = score_summary_entries(scores);
    std::uint64_t count = 0;
    double sum = 0;
    // A plain sequential count and sum to compare with. The scores are small whole numbers, so the
    // sum is exact in a double whatever the order of addition.
    for (double s : scores.scores)
        if (!std::isnan(s)) ++count, sum += s;
    EXPECT_EQ(m.find("nodeCount")->as_int(), static_cast<std::int64_t>(count));
    EXPECT_EQ(m.find("min")->as_float(), 0.0);
    EXPECT_EQ(m.find("max")->as_float(), 9.0);
    EXPECT_DOUBLE_EQ(m.find("mean")->as_float(), sum / static_cast<double>(count));
    const AlgoRows rows = stream_node_score_rows(scores, std::nullopt);
    // Must stop the test on a mismatch, since the next lines index into the rows.
    ASSERT_EQ(rows.rows.size(), count);
    EXPECT_EQ(rows.rows[1][0].second.as_int(), 2);  // ids 0 and 7 are NaN
    EXPECT_EQ(rows.rows.back()[0].second.as_int(), 99999);
}

// Results of a materialized graph (slot i = its node i) go to the store ids of their nodes; ids beyond the
// store's slots name no node and are dropped, and a community id that names a node moves with it.
TEST(AlgorithmWriters, ResultsOfAMaterializedGraphMoveOntoStoreIds) {
    // Slot 3 belongs to store id 9, which does not fit in a store of 8 slots, and slot 1 is NaN,
    // so only ids 2 and 6 get rows.
    const std::vector<NodeId> ids{2, 5, 6, 9};
    EXPECT_EQ(text(stream_node_score_rows(node_scores_onto_store_ids({{1.0, kNaN, 3.0, 4.0}}, ids, 8), std::nullopt)),
              "{nodeId:2;score:1.0;}{nodeId:6;score:3.0;}");

    // Two floats per node: slot 2 owns the values 5 and 6 and moves to id 6, the last id that fits
    // in 7 slots. Slot 1 is flagged absent and id 9 is out of range.
    const NodeEmbeddings embedded{{1.0F, 2.0F, 3.0F, 4.0F, 5.0F, 6.0F, 7.0F, 8.0F}, {1, 0, 1, 1}, "embedding", 2};
    EXPECT_EQ(text(stream_embedding_rows(embeddings_onto_store_ids(embedded, ids, 7), std::nullopt)),
              "{nodeId:2;embedding:[1.0, 2.0];}{nodeId:6;embedding:[5.0, 6.0];}");

    // Community ids here are slots of the materialized graph, so they are translated too: 0
    // becomes store id 2 and 2 becomes 6. A community of -1 stays -1, which also fills store slots
    // that no node maps to.
    const CommunityAssignment communities{{0, 0, 2, -1}, {{"ranLevels", Value::integer(1)}}};
    const CommunityAssignment moved = communities_onto_store_ids(communities, ids, 10);
    EXPECT_EQ(moved.community_ids, (std::vector<std::int64_t>{-1, -1, 2, -1, -1, 2, 6, -1, -1, -1}));
    EXPECT_EQ(moved.extra_stats.size(), 1u);
    // The false says that the values do not name nodes: only their positions move, and 3, 1, 3, 7
    // arrive unchanged.
    const CommunityAssignment cores{{3, 1, 3, 7}, {}, false};
    EXPECT_EQ(communities_onto_store_ids(cores, ids, 10).community_ids,
              (std::vector<std::int64_t>{-1, -1, 3, -1, -1, 1, 3, -1, -1, 7}));

    // One value is enough for a row: id 2 shows null for its missing hub, while id 6, with both
    // values NaN, has no row.
    const TwoNodeScores two{{"auth", "hub"}, {{0.5, 0.25, kNaN, 1.0}, {kNaN, 2.0, kNaN, 3.0}}};
    EXPECT_EQ(text(stream_two_score_rows(two_scores_onto_store_ids(two, ids, 10), std::nullopt)),
              "{nodeId:2;auth:0.5;hub:null;}{nodeId:5;auth:0.25;hub:2.0;}{nodeId:9;auth:1.0;hub:3.0;}");
}

TEST(AlgorithmWriters, EmbeddingRows) {
    NodeEmbeddings e;
    e.dimension = 3;
    // Node i owns the values from i * dimension on. Whether it has an embedding is decided by its
    // present flag, not by its values, so slot 1 is skipped while the trailing 0 of slot 2 is
    // kept.
    e.values = {1, 2, 3, 0, 0, 0, 0.5f, 0.25f, 0};
    e.present = {1, 0, 1};
    EXPECT_EQ(text(stream_embedding_rows(e, std::nullopt)),
              "{nodeId:0;embedding:[1.0, 2.0, 3.0];}{nodeId:2;embedding:[0.5, 0.25, 0.0];}");
    EXPECT_EQ(text(stream_embedding_rows(e, std::vector<std::string>{"nodeId"})), "{nodeId:0;}{nodeId:2;}");
    EXPECT_EQ(text(embedding_stats_row(e, 1.0)), "{computeMillis:1.0;dimension:3;nodeCount:2;}");
    EXPECT_EQ(text(embedding_write_stats_row(e, WriteCounts{2, 2}, 1.0, 2.0)),
              "{dimension:3;nodeCount:2;computeMillis:1.0;writeMillis:2.0;nodePropertiesWritten:2;"
              "propertiesWritten:2;}");
}

using WriteBack = session_test::SessionFixture;

TEST_F(WriteBack, SkipsAbsentNodesAndCountsWhatItWrote) {
    run("CREATE (a {k: 0}), (b {k: 1}), (c {k: 2}), (d {k: 3})");
    run("MATCH (n {k: 1}) DELETE n");
    // Id 1 has a vector but no node, and id 2 has a node but no vector, so only ids 0 and 3 are
    // written.
    NodeEmbeddings e;
    e.dimension = 2;
    e.values = {1, 2, 3, 4, 5, 6, 7, 8};
    e.present = {1, 1, 0, 1};
    // Reset after the setup, so that the counter read below covers the write-back alone and not
    // the properties set by CREATE.
    statistics_zero();
    auto counts = write_embeddings_back(e, *tx, "emb");
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->node_properties_written, 2u);
    // A whole vector is one property value, so both counts are 2 although four floats were stored.
    EXPECT_EQ(counts->properties_written, 2u);
    EXPECT_EQ(statistics_read().get(StatCounter::PropertiesSet), 2u);
    EXPECT_EQ(run("MATCH (n) RETURN n.k, n.emb ORDER BY n.k"), "[0, [1.0, 2.0]][2, null][3, [7.0, 8.0]]");
    // Nothing to write still registers the key.
    const NodeScores none{{kNaN}, "score"};
    auto nothing = write_node_scores_back(none, *tx, "fresh_key");
    ASSERT_TRUE(nothing);
    EXPECT_EQ(nothing->node_properties_written, 0u);
    EXPECT_TRUE(tx->interner().lookup("fresh_key"));
}

}  // namespace
}  // namespace pelmanor

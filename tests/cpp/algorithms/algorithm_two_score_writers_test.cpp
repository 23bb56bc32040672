// The writers of results with several values per node: stream rows with Null for a missing value and
// only the requested columns, the stats row, and write-back that counts nodes and values apart, passes
// over ids without a node, and goes through the change hooks (the statement's properties_set).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "algorithms/runtime/two_score_writers.h"
#include "session_test_util.h"

namespace pelmanor {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TwoNodeScores sample() {
    TwoNodeScores r;
    r.fields = {"first", "second"};
    // Slot 0 both values, slot 1 none, slot 2 only the second, slot 3 only the first.
    r.values = {{1.5, kNaN, kNaN, 4.0}, {2.5, kNaN, 3.0, kNaN}};
    return r;
}

std::string render(const AlgoRows& rows) {
    std::string out;
    for (const AlgoRow& row : rows.rows) {
        out += "[";
        for (const auto& [name, value] : row)
            out += name + "=" + (value.is_null() ? std::string("null") : display_value(value)) + " ";
        out += "]";
    }
    return out;
}

TEST(TwoScoreWriters, StreamRowsAndStatsRow) {
    const TwoNodeScores r = sample();
    EXPECT_EQ(r.valued_slot_count(), 3u);
    auto all = stream_two_score_rows(r, std::nullopt);
    EXPECT_EQ(all.columns, (std::vector<std::string>{"nodeId", "first", "second"}));
    EXPECT_EQ(render(all), "[nodeId=0 first=1.5 second=2.5 ][nodeId=2 first=null second=3.0 ]"
                           "[nodeId=3 first=4.0 second=null ]");
    auto some = stream_two_score_rows(r, std::vector<std::string>{"second"});
    EXPECT_EQ(render(some), "[second=2.5 ][second=3.0 ][second=null ]");
    EXPECT_EQ(render(two_score_stats_row(2, 3, 1.25)), "[nodeCount=3 fieldCount=2 computeMillis=1.25 ]");
}

using TwoScoreSession = session_test::SessionFixture;

TEST_F(TwoScoreSession, WriteBackCountsNodesAndValues) {
    // Ids 0, 2 and 3 are nodes; 1 was deleted, so its values (none here) and the id are passed over.
    run("CREATE (a {k: 0}), (b {k: 1}), (c {k: 2}), (d {k: 3})");
    run("MATCH (n {k: 1}) DELETE n");
    TwoNodeScores r = sample();
    r.values[0][1] = 9.0;  // a value for the deleted id: not written
    auto counts = write_two_scores_back(r, *tx, "p");
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->node_properties_written, 3u);
    EXPECT_EQ(counts->properties_written, 4u);
    EXPECT_EQ(run("MATCH (n) RETURN n.k, n.p_first, n.p_second ORDER BY n.k"),
              "[0, 1.5, 2.5][2, null, 3.0][3, 4.0, null]");
    EXPECT_EQ(render(two_score_write_stats_row(2, 3, *counts, 1.0, 2.0)),
              "[nodeCount=3 fieldCount=2 computeMillis=1.0 writeMillis=2.0 nodePropertiesWritten=3 "
              "propertiesWritten=4 ]");
}

}  // namespace
}  // namespace pelmanor

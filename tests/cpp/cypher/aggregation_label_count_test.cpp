// Counting the nodes of a label without listing them: the views' label counts against their listings,
// and count-only aggregations answered by the count against the row path, while a write transaction adds
// and removes nodes and labels, and takes a failed statement back.

#include <gtest/gtest.h>

#include "core/graph/read_only_view.h"
#include "cypher/aggregation/eager_aggregation.h"
#include "session_test_util.h"

namespace pelmanor {
namespace {

using session_test::SessionFixture;

struct LabelCounts : SessionFixture {
    // The label counts of the transaction and of a read-only view over it equal the listings' lengths.
    void expect_counts_match_listings(const std::string& step) {
        const ReadOnlyGraphView ro(*tx);
        const std::vector<NodeId> all = tx->node_ids();
        for (const char* label : {"A", "B", "C", "Every", "Missing"}) {
            // The listing is the nodes that carry the label, in id order.
            const InternId id = tx->interner().lookup(label).value_or(kNoInternId);
            std::vector<NodeId> carriers;
            for (NodeId n : all)
                if (auto has = tx->node_has_label(n, id); has && *has) carriers.push_back(n);
            EXPECT_EQ(tx->nodes_with_label(label), carriers) << label << " after " << step;
            const std::uint64_t listed = carriers.size();
            EXPECT_EQ(tx->node_count_with_label(label), listed) << label << " after " << step;
            EXPECT_EQ(ro.node_count_with_label(label), listed) << label << " after " << step;
            EXPECT_EQ(state.graph.node_count_with_label(label), listed) << label << " after " << step;
        }
    }

    // The query's rows with the aggregation fast paths on and off; the fast way must have answered.
    void expect_count_answers_as_row_path(const std::string& query, const std::string& step) {
        set_aggregation_fast_paths(true);
        const auto before = aggregation_fast_path_answers();
        const std::string fast = run(query);
        EXPECT_NE(aggregation_fast_path_answers(), before) << query;
        set_aggregation_fast_paths(false);
        const std::string rows = run(query);
        set_aggregation_fast_paths(true);
        EXPECT_EQ(fast, rows) << query << " after " << step;
        EXPECT_FALSE(rows.starts_with("error")) << rows;
    }
};

TEST_F(LabelCounts, FollowTheTransactionsChanges) {
    const std::vector<std::string> steps = {
        "CREATE (:A), (:A:B), (:B), (), (:A:C)",
        "MATCH (n:A:B) REMOVE n:A",
        "MATCH (n:B) SET n:C",
        "MATCH (n:A) DETACH DELETE n",
        "UNWIND range(1, 300) AS i CREATE (:A {i: i})",
        "MATCH (n:A) WHERE n.i % 3 = 0 SET n:B REMOVE n:A",
        // fails after its writes: the transaction goes back to before the statement
        "CREATE (:A), (:B) WITH 1 AS one MATCH (n:C) SET n.bad = 1 / 0",
        "MATCH (n:C) DELETE n",
        "MATCH (n) SET n:Every",
        "CREATE (:A)",
        "MATCH (n:A) WHERE n.i IS NULL SET n:Every",
        "MATCH (n:Every) WHERE n.i = 1 REMOVE n:Every",
    };
    const std::vector<std::string> queries = {
        "MATCH (n) RETURN count(*)",
        "MATCH (n:A) RETURN count(*) AS c, count(n) AS d",
        "MATCH (n:B) RETURN count(n)",
        "MATCH (n:C) RETURN count(*)",
        "MATCH (n:Missing) RETURN count(*)",
        "MATCH (n:Every) RETURN count(*)",
    };
    for (const std::string& step : steps) {
        const std::string out = run(step);
        EXPECT_EQ(out.starts_with("error"), step.find("1 / 0") != std::string::npos) << step << ": " << out;
        expect_counts_match_listings(step);
        for (const std::string& q : queries) expect_count_answers_as_row_path(q, step);
    }
    // The counts are real numbers, not both ways wrong: 300 created, 100 moved to B, none of A's deleted,
    // one more A; the unlabelled node of the first step and those 301 carry Every, but for i = 1.
    EXPECT_EQ(run("MATCH (n:A) RETURN count(*)"), "[201]");
    EXPECT_EQ(run("MATCH (n:Every) RETURN count(*)"), "[301]");
    EXPECT_EQ(run("MATCH (n:B) RETURN count(*)"), "[100]");
}

}  // namespace
}  // namespace pelmanor

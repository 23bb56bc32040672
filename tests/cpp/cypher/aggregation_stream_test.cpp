// Aggregations that consume their input as it comes (count, sum, avg, min and max, and count, min and max
// of distinct values, alone, grouped, or inside expressions): each answers exactly what the row path
// answers, errors included. Aggregates over kept values (collect, the percentiles, stDev, DISTINCT forms)
// stream too; the ones that need their group's rows (a slice of collect, a second value per row) still go
// the row path.

#include <gtest/gtest.h>

#include "aggregation_test_util.h"
#include "cypher/aggregation/eager_aggregation.h"

namespace pelmanor {
namespace {

using namespace aggregation_test;

struct StreamCase {
    const char* query;
    bool streams;        // whether the aggregation reads its input row by row without keeping it
    Strings expected;    // the rows; empty to compare with the row path only
};

TEST(AggregationStream, SameAnswersAsTheRowPath) {
    const std::vector<StreamCase> cases = {
        {"UNWIND range(1, 300) AS a UNWIND range(1, 7) AS b "
         "RETURN count(*) AS c, sum(a * b) AS s, min(b) AS lo, max(a) AS hi, avg(a) AS m",
         true, {"2100 1264200 1 300 150.5"}},
        {"UNWIND [] AS a RETURN count(*) AS c, count(a) AS n, sum(a) AS s, avg(a) AS m, min(a) AS lo, max(a) AS hi",
         true, {"0 0 0 null null null"}},
        {"UNWIND [] AS a RETURN a AS k, count(*) AS c", true, {}},
        {"UNWIND [1, null, 3, null] AS a RETURN count(a) AS n, count(*) AS c, sum(a) AS s, avg(a) AS m",
         true, {"2 4 4 2.0"}},
        {"UNWIND [1, 2.5, 3] AS a RETURN sum(a) AS s, avg(a) AS m, min(a) AS lo, max(a) AS hi", true,
         {"6.5 2.1666666666666665 1 3"}},
        {"UNWIND [1, 'a', [1], true, 2.0, null] AS a RETURN min(a) AS lo, max(a) AS hi", true, {}},
        {"UNWIND [2, 2.0, 1.0, 1] AS a RETURN min(a) AS lo, max(a) AS hi", true, {}},
        // Groups come out in the order their keys first occur.
        {"UNWIND range(1, 30) AS a RETURN a % 4 AS k, count(*) AS c, sum(a) AS s, max(a) AS hi", true,
         {"1 8 120 29", "2 8 128 30", "3 7 105 27", "0 7 112 28"}},
        {"UNWIND range(1, 30) AS a RETURN a % 2 AS p, a % 3 AS q, min(a) AS lo, avg(a) AS m", true, {}},
        {"UNWIND [1, 1.0, null, 'x', null, 1] AS a RETURN a AS k, count(*) AS c", true, {}},
        // Items over aggregate calls and items without any, evaluated on the group's first row.
        {"UNWIND range(1, 10) AS a RETURN count(*) + sum(a) AS t, max(a) - min(a) AS spread", true,
         {"65 9"}},
        {"UNWIND range(1, 10) AS a RETURN a % 3 AS k, count(*) * 100 + min(a) AS v", true, {"1 401", "2 302", "0 303"}},
        {"UNWIND range(1, 10) AS a WITH a % 3 AS k, count(*) AS c RETURN k, c ORDER BY k", true,
         {"0 3", "1 4", "2 3"}},
        {"UNWIND range(1, 6) AS a RETURN a % 2 AS k, sum(a) / count(a) AS q, toString(max(a)) AS t", true, {}},
        // Errors of the values.
        {"UNWIND [1, 'x'] AS a RETURN sum(a) AS s", true,
         {"error: type error: sum() requires numeric values, got STRING"}},
        {"UNWIND [1, [2]] AS a RETURN avg(a) AS m", true,
         {"error: type error: avg() requires numeric values, got LIST"}},
        {"UNWIND [9223372036854775807, 1] AS a RETURN sum(a) AS s", true, {"error: type error: long overflow"}},
        {"UNWIND [9223372036854775807, 1, -5] AS a RETURN sum(a) AS s", true, {"9223372036854775803"}},
        {"UNWIND [1, 0] AS a RETURN a AS k, count(1 / a) AS c", true, {"error: type error: division by zero"}},
        // Of several errors, the one the row path gives: a key's first, then the first item's in order.
        {"UNWIND [1, 'x', 0] AS a RETURN sum(a) AS s, count(1 / a) AS c", true,
         {"error: type error: sum() requires numeric values, got STRING"}},
        {"UNWIND [1, 'x', 0] AS a RETURN count(1 / a) AS c, sum(a) AS s", true, {}},
        {"UNWIND ['x', [1], 0] AS a RETURN sum(a) AS s, count(*) AS c", true,
         {"error: type error: sum() requires numeric values, got STRING"}},
        {"UNWIND ['x', 2, 0] AS a RETURN sum(a) + sum(10 / a) AS s", true,
         {"error: type error: sum() requires numeric values, got STRING"}},
        {"UNWIND [2, 'x', 0] AS a RETURN sum(10 / a) + sum(a) AS s", true, {}},
        {"UNWIND ['x', 1, 0] AS a RETURN CASE WHEN a = 0 THEN 1 / a ELSE 0 END AS k, sum(a) AS s", true,
         {"error: type error: division by zero"}},
        {"UNWIND [1, 'x', 2, 'y'] AS a RETURN a % 2 AS k, sum(a) AS s", true, {}},
        // Distinct values: count keeps the set of those met, min and max ignore repeats.
        {"UNWIND [1, 1, 2] AS a RETURN count(DISTINCT a) AS n, sum(a) AS s", true, {"2 4"}},
        {"UNWIND [1, 1.0, null, 'x', 'x', [1], [1.0], 2] AS a RETURN count(DISTINCT a) AS n, count(a) AS c",
         true, {}},
        {"UNWIND range(1, 30) AS a RETURN a % 4 AS k, count(DISTINCT a % 3) AS n, min(DISTINCT a) AS lo, "
         "max(DISTINCT a % 7) AS hi",
         true, {"1 3 1 6", "2 3 2 6", "3 3 3 6", "0 3 4 6"}},
        {"UNWIND [2, 2.0, 1.0, 1] AS a RETURN min(DISTINCT a) AS lo, max(DISTINCT a) AS hi", true, {}},
        {"UNWIND [1, 'x', 0] AS a RETURN count(DISTINCT 1 / a) AS n, sum(a) AS s", true, {}},
        {"UNWIND [] AS a RETURN count(DISTINCT a) AS n, min(DISTINCT a) AS lo", true, {"0 null"}},
        // Aggregates that keep their values (DISTINCT ones once each, stDev and the percentiles as floats)
        // stream too; a slice of collect needs the group's rows and goes the row path.
        {"UNWIND [1, 1, 2.5] AS a RETURN sum(DISTINCT a) AS s, avg(DISTINCT a) AS m", true, {"3.5 1.75"}},
        {"UNWIND range(1, 5) AS a RETURN count(*) AS c, collect(a) AS l", true, {"5 [1, 2, 3, 4, 5]"}},
        {"UNWIND range(1, 5) AS a RETURN collect(a)[1..3] AS l", false, {"[2, 3]"}},
        {"UNWIND range(1, 5) AS a RETURN percentileDisc(a, 0.5) AS p", true, {"3"}},
        {"UNWIND [1, null, 1.0, 'x', 2, 1] AS a RETURN collect(DISTINCT a) AS l, count(DISTINCT a) AS n", true, {}},
        {"UNWIND [2, 4, 4, 4, 5, 5, 7, 9] AS a RETURN stDevP(a) AS p, stDev(DISTINCT a) AS d", true, {}},
        {"UNWIND [3, 'x'] AS a RETURN stDev(a) AS d", true, {}},
        {"UNWIND ['x'] AS a RETURN stDev(a) AS d, stDevP(a) AS p", true, {}},
        {"UNWIND [1, 2] AS a RETURN percentileCont(a, 1.5) AS p", true, {}},
        {"UNWIND [] AS a RETURN percentileCont(a, 0.5) AS p, stDev(a) AS d, collect(a) AS l", true, {"null 0.0 []"}},
        {"UNWIND range(1, 9) AS a RETURN a % 3 AS k, percentileCont(a, 0.25 * k) AS p, apoc.agg.slice(a, 1, 2) AS s",
         true, {}},
        {"UNWIND [1, 2, 3] AS a RETURN apoc.agg.maxItems(a, a % 2) AS m", false, {}},
        // nth and slice without their further arguments: the first value, and every value.
        {"UNWIND [null, 4, 5] AS a RETURN apoc.agg.nth(a) AS n, apoc.agg.slice(a) AS s", true, {"4 [4, 5]"}},
        {"UNWIND [] AS a RETURN apoc.agg.nth(a) AS n, apoc.agg.slice(a) AS s", true, {"null []"}},
    };
    Graph g;
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.query);
        const auto streamed_before = aggregation_streamed_answers();
        const Answers a = both_ways(c.query, g);
        EXPECT_EQ(aggregation_streamed_answers() - streamed_before, c.streams ? 1u : 0u);
        EXPECT_EQ(a.fast, a.row_path);
        if (!c.expected.empty()) {
            EXPECT_EQ(a.fast, c.expected);
        }
    }
}

// Over the rows of a graph: node variables, properties that are missing on some nodes, grouping by a node.
TEST(AggregationStream, OverMatchedRows) {
    Graph g;
    add_v_nodes(g, xs({PropertyValue(std::int64_t{3}), PropertyValue(), PropertyValue(2.5),
                       PropertyValue("s"), PropertyValue(std::int64_t{-1})}));
    for (const char* query : {
             "MATCH (n:V), (m:V) RETURN count(*) AS c, count(n.x) AS k, min(m.x) AS lo, max(n.x) AS hi",
             "MATCH (n:V), (m:V) WHERE m.x IS NOT NULL RETURN n AS node, count(m) AS c, max(m.x) AS hi",
             "MATCH (n:V) WITH n.x AS x WHERE x < 10 RETURN sum(x) AS s, avg(x) AS m",
         }) {
        SCOPED_TRACE(query);
        const Answers a = both_ways(query, g);
        EXPECT_EQ(a.fast, a.row_path);
        EXPECT_FALSE(a.fast.empty());
    }
}

}  // namespace
}  // namespace pelmanor

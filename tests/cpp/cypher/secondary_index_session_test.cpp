// Point and text indexes end to end through the session: DDL, the scans EXPLAIN shows, SHOW INDEXES, and a
// failed statement whose index entries go with it.
#include <gtest/gtest.h>

#include "session_test_util.h"

namespace pelmanor {
namespace {

using IndexSession = session_test::SessionFixture;

TEST_F(IndexSession, QueriesUseTheIndexesAndFailedStatementsLeaveNoEntries) {
    run("UNWIND range(0, 99) AS i CREATE (:City {name: 'c' + toString(i), at: point({x: i, y: i * 2})})");
    EXPECT_EQ(run("CREATE TEXT INDEX city_name FOR (n:City) ON (n.name)"), "");
    EXPECT_EQ(run("CREATE POINT INDEX city_at FOR (n:City) ON (n.at)"), "");
    EXPECT_NE(run("SHOW INDEXES").find(R"(["city_at", "POINT", "NODE", "City", "at"])"), std::string::npos) << run("SHOW INDEXES");

    const std::string explain_text = run("EXPLAIN MATCH (n:City) WHERE n.name STARTS WITH 'c9' RETURN n.name");
    EXPECT_NE(explain_text.find("NodeTextIndexScan"), std::string::npos) << explain_text;
    EXPECT_EQ(run("MATCH (n:City) WHERE n.name STARTS WITH 'c9' RETURN n.name ORDER BY n.name"),
              R"(["c9"]["c90"]["c91"]["c92"]["c93"]["c94"]["c95"]["c96"]["c97"]["c98"]["c99"])");

    const std::string knn = "MATCH (n:City) RETURN n.name ORDER BY point.distance(n.at, point({x: 10.2, y: 20})) LIMIT 3";
    EXPECT_NE(run("EXPLAIN " + knn).find("NodePointIndexScan"), std::string::npos) << run("EXPLAIN " + knn);
    EXPECT_EQ(run(knn), R"(["c10"]["c11"]["c9"])");
    EXPECT_EQ(run("MATCH (n:City) WHERE point.withinBBox(n.at, point({x: 3, y: 0}), point({x: 5, y: 9})) "
                  "RETURN n.name ORDER BY n.name"),
              R"(["c3"]["c4"])");

    // A statement that fails after creating a matching node takes the node and its entries back.
    const std::string failed = run("CREATE (:City {name: 'c9x', at: point({x: 10, y: 20})}) WITH 1 AS one RETURN 1 / 0");
    EXPECT_NE(failed.find("division by zero"), std::string::npos) << failed;
    EXPECT_EQ(run("MATCH (n:City) WHERE n.name = 'c9x' RETURN n.name"), "");
    EXPECT_EQ(run(knn), R"(["c10"]["c11"]["c9"])");

    EXPECT_EQ(run("DROP INDEX city_name"), "");
    EXPECT_EQ(run("EXPLAIN MATCH (n:City) WHERE n.name STARTS WITH 'c9' RETURN n.name").find("NodeTextIndexScan"),
              std::string::npos);
    EXPECT_EQ(run("MATCH (n:City) WHERE n.name STARTS WITH 'c9' RETURN count(*)"), "[11]");
}

}  // namespace
}  // namespace pelmanor

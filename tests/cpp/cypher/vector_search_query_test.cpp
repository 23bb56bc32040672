// SEARCH through a vector index from Cypher: DDL, hits and scores, the filter's over-fetch, the clause's
// error messages, and upkeep through SET and rollback of a failed statement.
#include <gtest/gtest.h>

#include "session_test_util.h"

namespace pelmanor {
namespace {

struct VectorSearchQuery : session_test::SessionFixture {
    void SetUp() override {
        // Points on a line: node i at (i, 1); the euclidean index sees them at growing distances.
        ASSERT_EQ(run("UNWIND range(0, 199) AS i CREATE (:Doc {id: i, v: [toFloat(i), 1.0], odd: i % 2 = 1})"),
                  "");
        ASSERT_EQ(run("CREATE VECTOR INDEX docs FOR (n:Doc) ON (n.v) OPTIONS {indexConfig: "
                      "{`vector.dimensions`: 2, `vector.similarity_function`: 'euclidean'}}"),
                  "");
    }
};

TEST_F(VectorSearchQuery, HitsComeBestFirstWithScores) {
    // Distances 0.25, 0.75 and 1.25: scores 1 / (1 + d^2).
    EXPECT_EQ(run("MATCH (n:Doc) SEARCH n IN (VECTOR INDEX docs FOR [10.25, 1] LIMIT 3) SCORE AS s "
                  "RETURN n.id, s"),
              "[10, 0.9411764705882353][11, 0.64][9, 0.3902439024390244]");
    // The limit and the query may depend on the input row.
    EXPECT_EQ(run("UNWIND [[0, 1], [150, 1]] AS q MATCH (n:Doc) SEARCH n IN (VECTOR INDEX docs FOR q LIMIT 1) "
                  "RETURN n.id"),
              "[0][150]");
    EXPECT_EQ(run("UNWIND [0, 2] AS k MATCH (n:Doc) SEARCH n IN (VECTOR INDEX docs FOR [5, 1] LIMIT k) "
                  "RETURN count(*)"),
              "[2]");
    EXPECT_EQ(run("MATCH (n:Doc) SEARCH n IN (VECTOR INDEX docs FOR null LIMIT 3) RETURN n.id"), "");
}

TEST_F(VectorSearchQuery, FilterFetchesMoreUntilEnoughPass) {
    // Only nodes above 120 pass; the nearest to 0 among them lie past the first request of 64.
    EXPECT_EQ(run("MATCH (n:Doc) SEARCH n IN (VECTOR INDEX docs FOR [0, 1] WHERE n.id > 120 LIMIT 3) "
                  "RETURN n.id"),
              "[121][122][123]");
    EXPECT_EQ(run("MATCH (n:Doc) SEARCH n IN (VECTOR INDEX docs FOR [0, 1] WHERE n.odd LIMIT 2) RETURN n.id"),
              "[1][3]");
    // A limit at the top of the integers, filtered or not, answers what there is.
    EXPECT_EQ(run("MATCH (n:Doc) SEARCH n IN (VECTOR INDEX docs FOR [0, 1] WHERE n.id < 2 "
                  "LIMIT 9223372036854775807) RETURN n.id"),
              "[0][1]");
    EXPECT_EQ(run("MATCH (n:Doc) SEARCH n IN (VECTOR INDEX docs FOR [0, 1] LIMIT 9223372036854775807) "
                  "RETURN count(*)"),
              "[200]");
    // Fewer matches than the limit: all of them.
    EXPECT_EQ(run("MATCH (n:Doc) SEARCH n IN (VECTOR INDEX docs FOR [0, 1] WHERE n.id >= 198 LIMIT 5) "
                  "RETURN n.id"),
              "[198][199]");
}

TEST_F(VectorSearchQuery, ClauseErrors) {
    const std::pair<const char*, const char*> cases[] = {
        {"MATCH (n:Doc) SEARCH n IN (VECTOR INDEX docs FOR [1, 1] LIMIT -1) RETURN n",
         "the LIMIT in a SEARCH clause must be a non-negative INTEGER, got Integer(-1)"},
        {"MATCH (n:Doc) SEARCH n IN (VECTOR INDEX nope FOR [1, 1] LIMIT 2.0) RETURN n",
         "the LIMIT in a SEARCH clause must be a non-negative INTEGER, got Float(2.0)"},
        {"MATCH (n:Doc) SEARCH n IN (VECTOR INDEX docs FOR 'abc' LIMIT 1) RETURN n",
         "the query vector in a SEARCH clause must be a LIST<FLOAT | INTEGER>, got STRING"},
        {"MATCH (n:Doc) SEARCH n IN (VECTOR INDEX docs FOR [1, 'x'] LIMIT 1) RETURN n",
         "vector query element must be numeric, got STRING"},
        {"MATCH (n:Doc) SEARCH n IN (VECTOR INDEX Docs FOR [1, 1] LIMIT 1) RETURN n",
         "there is no such vector schema index: Docs"},
        {"MATCH (n:Doc) SEARCH n IN (VECTOR INDEX docs FOR [1, 1, 1] LIMIT 1) RETURN n",
         "Vector index docs has a configured dimensionality of 2, but the provided vector has a dimension 3"},
    };
    for (const auto& [query, message] : cases) {
        const std::string got = run(query);
        EXPECT_NE(got.find(message), std::string::npos) << query << "\n" << got;
    }
    // A LIMIT of 0 answers nothing before the index is even looked up.
    EXPECT_EQ(run("MATCH (n:Doc) SEARCH n IN (VECTOR INDEX nope FOR [1, 1] LIMIT 0) RETURN n"), "");
}

TEST_F(VectorSearchQuery, SetAndFailedStatementsKeepTheIndexInStep) {
    EXPECT_EQ(run("MATCH (n:Doc {id: 50}) SET n.v = [1000.0, 1.0]"), "");
    EXPECT_EQ(run("MATCH (n:Doc) SEARCH n IN (VECTOR INDEX docs FOR [999, 1] LIMIT 1) RETURN n.id"), "[50]");
    EXPECT_EQ(run("MATCH (n:Doc) SEARCH n IN (VECTOR INDEX docs FOR [49.9, 1] LIMIT 1) RETURN n.id"), "[49]");
    // A statement that fails half-way is undone, the index entries with it.
    EXPECT_NE(run("MATCH (n:Doc {id: 7}) SET n.v = [5000.0, 1.0] WITH n RETURN 1 / 0").find("error"),
              std::string::npos);
    EXPECT_EQ(run("MATCH (n:Doc) SEARCH n IN (VECTOR INDEX docs FOR [5000, 1] LIMIT 1) RETURN n.id"), "[50]");
    EXPECT_EQ(run("MATCH (n:Doc) SEARCH n IN (VECTOR INDEX docs FOR [7, 1] LIMIT 1) RETURN n.id"), "[7]");
    EXPECT_EQ(run("MATCH (n:Doc {id: 7}) REMOVE n:Doc"), "");
    EXPECT_EQ(run("MATCH (n:Doc) SEARCH n IN (VECTOR INDEX docs FOR [7, 1] LIMIT 1) SCORE AS s RETURN s"),
              "[0.5]");
    EXPECT_EQ(run("DROP INDEX docs"), "");
    EXPECT_NE(run("MATCH (n:Doc) SEARCH n IN (VECTOR INDEX docs FOR [7, 1] LIMIT 1) RETURN n")
                  .find("there is no such vector schema index: docs"),
              std::string::npos);
}

}  // namespace
}  // namespace pelmanor

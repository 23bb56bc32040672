// A CALL subquery whose body writes takes its whole input first: the body's writes never reach the reads
// that produce the outer rows, so each outer row is the graph as it was before the first body ran.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "session_test_util.h"

namespace pelmanor {
namespace {

using CallSubqueryWrites = session_test::SessionFixture;

TEST_F(CallSubqueryWrites, BodyWritesAreNotSeenByTheOuterMatch) {
    // The cases run one after another on the same graph.
    run("CREATE (a:A {id: 1})-[:R]->(:B), (a)-[:R]->(:B), (:A {id: 2})-[:R]->(:B)");
    const std::vector<std::pair<const char*, const char*>> cases = {
        // Every outer row adds a relationship from its start node; a lazily read adjacency would see them.
        {"MATCH (a:A)-->(b) CALL (a) { CREATE (a)-[:T]->(:B) } RETURN count(*)", "[3]"},
        {"MATCH (a:A)-->(b)-->(c) CALL (a) { CREATE (a)-[:T]->(:B)-[:T]->(:C) } RETURN count(*)", "[0]"},
        {"MATCH (a:A)-[*1..2]->(b) CALL (a) { CREATE (a)-[:T]->(:B) } RETURN count(*)", "[6]"},
        {"MATCH (a:A) CALL (a) { CREATE (:A {id: 9}) } RETURN count(*)", "[2]"},
    };
    for (const auto& [query, expected] : cases) EXPECT_EQ(run(query), expected) << query;
}

// The body adds a hop below every middle node of its start node, also below middle nodes the outer match
// has not expanded yet.
TEST_F(CallSubqueryWrites, BodyWritesDoNotAddLaterOuterRows) {
    run("CREATE (a:A)-[:R]->(b1:B)-[:R]->(:C), (a)-[:R]->(:B), (a)-[:R]->(:B)");
    EXPECT_EQ(run("MATCH (a:A)-->(b)-->(c) CALL (a) { MATCH (a)-->(x:B) CREATE (x)-[:T]->(:C) } RETURN count(*)"),
              "[1]");
    EXPECT_EQ(run("MATCH (:B)-[t:T]->() RETURN count(t)"), "[3]");
}

}  // namespace
}  // namespace pelmanor

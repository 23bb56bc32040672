// Expressions that bind variables of their own (list comprehensions, quantifiers, reduce) at every place
// a write clause or a plan leaf evaluates an expression: SET values, keys and labels, CREATE and MERGE
// property maps, ON CREATE / ON MATCH, REMOVE and DELETE, FOREACH bodies, procedure arguments, the batch
// size of CALL IN TRANSACTIONS, SKIP and LIMIT. Each case runs on a fresh graph holding (:N {k: 1}) and
// (:N {k: 5}); the statement's rows, then the rows of a read-back query, are compared as text.

#include <gtest/gtest.h>

#include "session_test_util.h"

namespace pelmanor {
namespace {

using session_test::run_text;

struct IterationCase {
    const char* statement;
    const char* rows;       // the statement's own rows
    const char* read_back;  // a query run after it, or nullptr
    const char* read_rows;
};

TEST(WritesIteration, IterationVariablesInWriteExpressions) {
    const IterationCase cases[] = {
        {"MATCH (n:N) SET n.b = any(x IN [1, 2] WHERE x > n.k) RETURN n.k, n.b", "[1, true][5, false]", nullptr,
         nullptr},
        {"MATCH (n:N) SET n.c = [x IN [1, 2] | x + n.k] RETURN n.c", "[[2, 3]][[6, 7]]", nullptr, nullptr},
        {"MATCH (n:N) SET n.d = reduce(s = 0, x IN [1, 2] | s + x * n.k) RETURN n.d", "[3][15]", nullptr, nullptr},
        {"MATCH (n:N) SET n += {e: [x IN [n.k] | -x]} RETURN n.e", "[[-1]][[-5]]", nullptr, nullptr},
        {"MATCH (n:N) SET n = {f: all(x IN [n.k] WHERE x < 3)} RETURN n.f, n.k", "[true, null][false, null]",
         nullptr, nullptr},
        {"MATCH (n:N) SET n[[x IN ['dyn'] | x][0]] = single(x IN [1, n.k] WHERE x = 1) RETURN n.dyn",
         "[false][true]", nullptr, nullptr},
        {"MATCH (n:N {k: 1}) SET n:$([x IN ['L'] | x][0]) RETURN labels(n)", "[[\"N\", \"L\"]]", nullptr, nullptr},
        {"MATCH (n:N {k: 1}) SET n:L REMOVE n:$([x IN ['L'] | x][0]) RETURN labels(n)", "[[\"N\"]]", nullptr,
         nullptr},
        {"MATCH (n:N {k: 1}) CREATE (m:M {v: [x IN [1, 2] WHERE x > n.k]}) RETURN m.v", "[[2]]", nullptr, nullptr},
        {"MATCH (n:N {k: 5}) CREATE (n)-[r:R {v: reduce(a = 0, y IN [3] | a + y)}]->(n) RETURN r.v", "[3]", nullptr,
         nullptr},
        {"CREATE (m:$([x IN ['Dyn'] | x][0]) {v: none(x IN [1] WHERE x = 2)}) RETURN labels(m), m.v",
         "[[\"Dyn\"], true]", nullptr, nullptr},
        {"MERGE (m:M {v: [x IN [1, 2] | x * 2]}) RETURN m.v", "[[2, 4]]", nullptr, nullptr},
        {"MATCH (n:N) MERGE (n)-[:S {v: [x IN [n.k] | x]}]->(m:Q {v: reduce(a = 0, y IN [n.k] | a + y)}) "
         "RETURN m.v",
         "[1][5]", nullptr, nullptr},
        {"MERGE (n:N {k: 1}) ON MATCH SET n.w = all(x IN [1] WHERE x = n.k) RETURN n.w", "[true]", nullptr,
         nullptr},
        {"MERGE (n:N {k: 2}) ON CREATE SET n.w = [x IN [n.k] | x * 10] RETURN n.w", "[[20]]", nullptr, nullptr},
        {"FOREACH (i IN [1, 2] | CREATE (:F {v: [x IN [i] | x * 10]}))", "", "MATCH (f:F) RETURN f.v ORDER BY f.v",
         "[[10]][[20]]"},
        {"FOREACH (i IN [1] | MERGE (f:F {v: reduce(s = 0, x IN [i, 2] | s + x)}) SET f.w = [x IN [i] | x])", "",
         "MATCH (f:F) RETURN f.v, f.w", "[3, [1]]"},
        {"MATCH (n:N) WITH collect(n) AS ns DELETE [x IN ns WHERE x.k = 5 | x][0]", "",
         "MATCH (n:N) RETURN n.k", "[1]"},
        {"UNWIND [1, 2] AS i CALL { WITH i CREATE (:T {v: [x IN [i] | x]}) } "
         "IN TRANSACTIONS OF reduce(s = 0, x IN [1] | s + x) ROWS",
         "", "MATCH (t:T) RETURN t.v ORDER BY t.v", "[[1]][[2]]"},
        {"MATCH (n:N) CALL db.create.setNodeVectorProperty(n, 'vec', [x IN [1.0, 2.0] | x * n.k]) "
         "RETURN n.vec ORDER BY n.k",
         "[[1.0, 2.0]][[5.0, 10.0]]", nullptr, nullptr},
        {"MATCH (n:N) RETURN n.k ORDER BY n.k SKIP reduce(s = 0, x IN [1] | s + x) "
         "LIMIT [x IN [1] | x][0]",
         "[5]", nullptr, nullptr},
    };
    for (const IterationCase& c : cases) {
        SCOPED_TRACE(c.statement);
        SharedGraphState state{Graph()};
        auto tx = WriteTransaction::begin(state);
        ASSERT_EQ(run_text(*tx, "CREATE (:N {k: 1}), (:N {k: 5})"), "");
        EXPECT_EQ(run_text(*tx, c.statement), c.rows);
        if (c.read_back != nullptr) {
            EXPECT_EQ(run_text(*tx, c.read_back), c.read_rows);
        }
    }
}

}  // namespace
}  // namespace pelmanor

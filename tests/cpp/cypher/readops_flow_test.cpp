// ORDER BY, UNION and UNWIND through the parser, planner and executor.

#include <gtest/gtest.h>

#include "cypher/exec/query_state.h"
#include "exec_test_util.h"
#include "query_diff_util.h"

namespace pelmanor {
namespace {

using namespace exec_test;

Strings query(std::string_view text, GraphView& g) {
    return run_cypher(text, g);
}

struct Case {
    const char* text;
    Strings rows;  // in result order
};

void check(const std::vector<Case>& cases, GraphView& g) {
    for (const Case& c : cases) EXPECT_EQ(query(c.text, g), c.rows) << c.text;
}

TEST(ReadopsSort, MixedKindsNullsAndNaNInOneTotalOrder) {
    Graph g;
    check(
        {
            {"UNWIND [2, null, 1] AS x RETURN x ORDER BY x", {"1", "2", "null"}},
            {"UNWIND [2, null, 1] AS x RETURN x ORDER BY x DESC", {"null", "2", "1"}},
            // Kinds in ascending order: maps, lists, strings, booleans, numbers, NaN, null.
            {"UNWIND [1, 'a', true, null, 0.0/0.0, [1], {k: 1}, 2.5, false, -1] AS x RETURN x ORDER BY x",
             {"{k: 1}", "[1]", "\"a\"", "false", "true", "-1", "1", "2.5", "NaN", "null"}},
            {"UNWIND [1, 'a', true, null, 0.0/0.0, [1], {k: 1}] AS x RETURN x ORDER BY x DESC",
             {"null", "NaN", "1", "true", "\"a\"", "[1]", "{k: 1}"}},
            // Integers and floats compare numerically with each other; lists element-wise, shorter first.
            {"UNWIND [2, 1.5, 1, [1, 2], [1], [0, 5]] AS x RETURN x ORDER BY x",
             {"[0, 5]", "[1]", "[1, 2]", "1", "1.5", "2"}},
            // A failing key sorts as Null instead of failing the query.
            {"UNWIND [0, 2, 1] AS x RETURN x ORDER BY 1 / x", {"2", "1", "0"}},
            {"UNWIND [] AS x RETURN x ORDER BY x", {}},
        },
        g);
}

TEST(ReadopsSort, StableInBothDirectionsWithSecondaryKeys) {
    Graph g;
    check(
        {
            {"UNWIND [[1, 'a'], [0, 'b'], [1, 'c'], [0, 'd'], [1, 'e']] AS p RETURN p[1] AS s ORDER BY p[0]",
             {"\"b\"", "\"d\"", "\"a\"", "\"c\"", "\"e\""}},
            {"UNWIND [[1, 'a'], [0, 'b'], [1, 'c'], [0, 'd'], [1, 'e']] AS p RETURN p[1] AS s ORDER BY p[0] DESC",
             {"\"a\"", "\"c\"", "\"e\"", "\"b\"", "\"d\""}},
            {"UNWIND [[1, 1, 'a'], [0, 1, 'b'], [1, 2, 'c'], [1, 2, 'd'], [0, 3, 'e']] AS p "
             "RETURN p[2] AS s ORDER BY p[0], p[1] DESC",
             {"\"e\"", "\"b\"", "\"c\"", "\"d\"", "\"a\""}},
        },
        g);
}

// The property paths (more than 64 rows, items reading node properties directly) against the general
// path (the same keys through a list index, which the property paths never take). Both sorts are stable
// over the same input order, so even tied rows must come out alike. The largest graph has its keys read on
// the pool.
TEST(ReadopsSort, PropertyPathsGiveTheGeneralOrder) {
    for (const int n : {10, 64, 65, 300, 5000}) {
        Graph g;
        query_diff::build_random_graph(g, static_cast<std::uint64_t>(n), n, n);
        const std::pair<const char*, const char*> pairs[] = {
            {"MATCH (n) RETURN id(n) ORDER BY n.k", "MATCH (n) RETURN id(n) ORDER BY [n.k][0]"},
            {"MATCH (n) RETURN id(n) ORDER BY n.k DESC, n.j", "MATCH (n) RETURN id(n) ORDER BY [n.k][0] DESC, [n.j][0]"},
            {"MATCH (n:A) RETURN id(n) ORDER BY n.missing, n.j DESC", "MATCH (n:A) RETURN id(n) ORDER BY [n.missing][0], [n.j][0] DESC"},
            {"MATCH (a)-[r]->(b) RETURN id(r) ORDER BY a.k DESC, b.j, a.j", "MATCH (a)-[r]->(b) RETURN id(r) ORDER BY [a.k][0] DESC, [b.j][0], [a.j][0]"},
            {"MATCH (n) UNWIND [1, 2] AS x RETURN id(n), x ORDER BY n.k, x DESC", "MATCH (n) UNWIND [1, 2] AS x RETURN id(n), x ORDER BY [n.k][0], x DESC"},
            // one node variable whose nodes repeat (a) or come in no order (b)
            {"MATCH (a)-[r]->(b) RETURN id(r) ORDER BY a.k, a.j DESC", "MATCH (a)-[r]->(b) RETURN id(r) ORDER BY [a.k][0], [a.j][0] DESC"},
            {"MATCH (a)-[r]-(b) RETURN id(r) ORDER BY b.j, b.k", "MATCH (a)-[r]-(b) RETURN id(r) ORDER BY [b.j][0], [b.k][0]"},
        };
        for (const auto& [fast, general] : pairs) {
            const Strings a = query(fast, g);
            EXPECT_EQ(a, query(general, g)) << fast << " over " << n;
            EXPECT_FALSE(!a.empty() && a.front().starts_with("error")) << a.front();
            // Under a limit, the kept rows are the head of the full order.
            for (const char* tail : {" LIMIT 0", " LIMIT 1", " LIMIT 5", " SKIP 2 LIMIT 3"}) {
                const Strings head = query(std::string(fast) + tail, g);
                const Strings slow = query(std::string(general) + tail, g);
                EXPECT_EQ(head, slow) << fast << tail << " over " << n;
                const std::size_t skip = std::string_view(tail).starts_with(" SKIP") ? 2 : 0;
                const Strings expected(a.begin() + static_cast<std::ptrdiff_t>(std::min(skip, a.size())),
                                       a.begin() + static_cast<std::ptrdiff_t>(std::min(a.size(), skip + head.size())));
                EXPECT_EQ(head, expected) << fast << tail << " over " << n;
            }
        }
    }
    // Every value an integer: the integer comparison.
    Graph ints;
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(ints.create_node(std::vector<std::string>{}, {{"k", PropertyValue(static_cast<std::int64_t>((i * 37) % 10 - 5))}}));
    EXPECT_EQ(query("MATCH (n) RETURN id(n) ORDER BY n.k DESC", ints), query("MATCH (n) RETURN id(n) ORDER BY [n.k][0] DESC", ints));
    const Strings all = query("MATCH (n) RETURN id(n) ORDER BY n.k DESC", ints);
    EXPECT_EQ(query("MATCH (n) RETURN id(n) ORDER BY n.k DESC LIMIT 7", ints), Strings(all.begin(), all.begin() + 7));
}

// Items that are variables holding integers in every row are compared in place; a row with a Null or a
// float among them sends the whole sort down the general path. Both must give the general order, ties and
// limits included.
TEST(ReadopsSort, IntegerVariablesGiveTheGeneralOrder) {
    Graph g;
    const std::pair<const char*, const char*> pairs[] = {
        {"UNWIND range(0, 99) AS x WITH x, x % 7 AS a, (x * 13) % 5 AS b RETURN x, a, b ORDER BY a DESC, b",
         "UNWIND range(0, 99) AS x WITH x, x % 7 AS a, (x * 13) % 5 AS b RETURN x, a, b ORDER BY [a][0] DESC, [b][0]"},
        {"UNWIND range(0, 99) AS x WITH x, x % 4 - 2 AS a RETURN x, a ORDER BY a",
         "UNWIND range(0, 99) AS x WITH x, x % 4 - 2 AS a RETURN x, a ORDER BY [a][0]"},
        {"UNWIND range(0, 99) AS x WITH x, CASE WHEN x = 50 THEN null ELSE x % 3 END AS a RETURN x, a ORDER BY a DESC, x",
         "UNWIND range(0, 99) AS x WITH x, CASE WHEN x = 50 THEN null ELSE x % 3 END AS a RETURN x, a ORDER BY [a][0] DESC, [x][0]"},
        {"UNWIND range(0, 99) AS x WITH x, CASE WHEN x = 7 THEN 1.5 ELSE x % 3 END AS a RETURN x, a ORDER BY a, x DESC",
         "UNWIND range(0, 99) AS x WITH x, CASE WHEN x = 7 THEN 1.5 ELSE x % 3 END AS a RETURN x, a ORDER BY [a][0], [x][0] DESC"},
    };
    for (const auto& [fast, general] : pairs) {
        const Strings all = query(fast, g);
        ASSERT_EQ(all.size(), 100U) << fast;
        EXPECT_EQ(all, query(general, g)) << fast;
        for (const char* tail : {" LIMIT 1", " LIMIT 10", " SKIP 3 LIMIT 4"}) {
            EXPECT_EQ(query(std::string(fast) + tail, g), query(std::string(general) + tail, g)) << fast << tail;
        }
    }
}

TEST(ReadopsSort, NullNodeRowTakesTheGeneralPath) {
    Graph g;
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(g.create_node(std::vector<std::string>{"P"}, {{"i", PropertyValue(static_cast<std::int64_t>(i))}}));
    // The optional match leaves m Null in every row but one: its key is Null there, first when descending.
    EXPECT_EQ(query("MATCH (n:P) OPTIONAL MATCH (m:P) WHERE m.i = n.i AND n.i = 3 "
                    "RETURN n.i, m.i ORDER BY m.i DESC, n.i DESC LIMIT 3", g),
              (Strings{"99 null", "98 null", "97 null"}));
    EXPECT_EQ(query("MATCH (n:P) OPTIONAL MATCH (m:P) WHERE m.i = n.i AND n.i = 3 "
                    "RETURN n.i, m.i ORDER BY m.i, n.i LIMIT 2", g),
              (Strings{"3 3", "0 null"}));
}

TEST(ReadopsUnion, DistinctAndAllWithMixedKinds) {
    Graph g;
    check(
        {
            {"RETURN 1 AS x UNION ALL RETURN 1 AS x", {"1", "1"}},
            {"RETURN 1 AS x UNION RETURN 1 AS x", {"1"}},
            // Kinds stay apart, except that an integral float is the integer of the same value.
            {"UNWIND [1, '1', true, 1.0, [1], null] AS x RETURN x UNION RETURN '1' AS x",
             {"1", "\"1\"", "true", "[1]", "null"}},
            {"UNWIND [2, 2, 3] AS x RETURN x UNION UNWIND [3, 4, 4] AS x RETURN x", {"2", "3", "4"}},
            {"UNWIND [2, 2] AS x RETURN x UNION ALL UNWIND [2] AS x RETURN x", {"2", "2", "2"}},
            // UNION ALL then UNION: the outer UNION removes duplicates among all three parts.
            {"RETURN 1 AS x UNION ALL RETURN 1 AS x UNION RETURN 2 AS x", {"1", "2"}},
            {"RETURN 1 AS x UNION RETURN 1 AS x UNION ALL RETURN 1 AS x", {"1", "1"}},
        },
        g);
}

TEST(ReadopsUnion, FirstBranchErrorStopsTheSecond) {
    Graph g;
    EXPECT_EQ(query("UNWIND [1] AS x RETURN x / 0 AS y UNION CREATE (n) RETURN 1 AS y", g).front().substr(0, 6),
              "error:");
    EXPECT_EQ(g.node_count(), 0u);
}

TEST(ReadopsUnwind, NullScalarAndNestedLists) {
    Graph g;
    check(
        {
            {"UNWIND [1, 2, 3] AS x RETURN x", {"1", "2", "3"}},
            {"UNWIND [] AS x RETURN x", {}},
            {"UNWIND null AS x RETURN x", {}},
            {"UNWIND 5 AS x RETURN x", {"5"}},
            {"UNWIND 'ab' AS x RETURN x", {"\"ab\""}},
            {"UNWIND [[1, 2], [3]] AS x RETURN x", {"[1, 2]", "[3]"}},
            {"UNWIND [1, null, 2] AS x RETURN x", {"1", "null", "2"}},
            {"UNWIND [[1, 2], null, [], [3]] AS l UNWIND l AS x RETURN x", {"1", "2", "3"}},
            {"WITH [1, 2] AS l, 'k' AS k UNWIND l AS x RETURN k, x", {"\"k\" 1", "\"k\" 2"}},
            {"UNWIND [1, 2] AS x UNWIND [x, x * 10] AS y RETURN x, y", {"1 1", "1 10", "2 2", "2 20"}},
            {"UNWIND [1, 2] AS x RETURN x LIMIT 1", {"1"}},
            {"UNWIND [1, 2, 3] AS x WITH x WHERE x > 1 RETURN x", {"2", "3"}},
        },
        g);
    EXPECT_EQ(query("UNWIND [1, 0] AS x UNWIND [1 / x] AS y RETURN y", g).front().substr(0, 6), "error:");
}

}  // namespace
}  // namespace pelmanor

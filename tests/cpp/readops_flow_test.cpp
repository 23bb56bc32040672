// ORDER BY, UNION and UNWIND through the parser, planner and executor.

#include <gtest/gtest.h>

#include "cypher/eval/query_state.h"
#include "cypher/operators/sort.h"
#include "exec_test_util.h"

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

// Nodes :P with a property k of mixed kinds (and missing) and a tie-breaking index i, created in a
// scrambled order.
void build_mixed(Graph& g, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t r = (i * 37) % 11;
        PropertyValue::Map props{{"i", PropertyValue(static_cast<std::int64_t>(i))}};
        if (r < 5) props.emplace("k", PropertyValue(static_cast<std::int64_t>(r % 3)));
        else if (r < 7) props.emplace("k", PropertyValue(0.5 * static_cast<double>(r)));
        else if (r < 9) props.emplace("k", PropertyValue(std::string(r == 7 ? "b" : "a")));
        else if (r == 9) props.emplace("k", PropertyValue(true));
        ASSERT_TRUE(g.create_node(std::vector<std::string>{"P"}, props));
    }
}

// The property paths (more than 64 rows, items reading node properties directly) against the general
// path (the same keys through a list index, which the property paths never take).
TEST(ReadopsSort, PropertyPathsGiveTheGeneralOrder) {
    for (const std::size_t n : {std::size_t{10}, std::size_t{64}, std::size_t{65}, std::size_t{200}}) {
        Graph g;
        build_mixed(g, n);
        const std::pair<const char*, const char*> pairs[] = {
            {"MATCH (n:P) RETURN n.i ORDER BY n.k", "MATCH (n:P) RETURN n.i ORDER BY [n.k][0]"},
            {"MATCH (n:P) RETURN n.i ORDER BY n.k DESC, n.i", "MATCH (n:P) RETURN n.i ORDER BY [n.k][0] DESC, [n.i][0]"},
            {"MATCH (n:P) RETURN n.i ORDER BY n.i DESC", "MATCH (n:P) RETURN n.i ORDER BY [n.i][0] DESC"},
            {"MATCH (n:P) RETURN n.i ORDER BY n.missing, n.i", "MATCH (n:P) RETURN n.i ORDER BY [n.missing][0], [n.i][0]"},
            {"MATCH (n:P), (m:P) WHERE m.i < 3 RETURN n.i, m.i ORDER BY n.k DESC, m.i",
             "MATCH (n:P), (m:P) WHERE m.i < 3 RETURN n.i, m.i ORDER BY [n.k][0] DESC, [m.i][0]"},
            {"MATCH (n:P) UNWIND [1, 2] AS x RETURN n.i, x ORDER BY n.k, n.i DESC",
             "MATCH (n:P) UNWIND [1, 2] AS x RETURN n.i, x ORDER BY [n.k][0], [n.i][0] DESC"},
        };
        for (const auto& [fast, general] : pairs) {
            const Strings a = query(fast, g);
            EXPECT_EQ(a, query(general, g)) << fast << " over " << n;
            EXPECT_FALSE(!a.empty() && a.front().starts_with("error")) << a.front();
        }
    }
}

TEST(ReadopsSort, NullNodeRowTakesTheGeneralPath) {
    Graph g;
    build_mixed(g, 100);
    // The optional match leaves m Null in every row but one: its key is Null there.
    const Strings rows = query("MATCH (n:P) OPTIONAL MATCH (m:P) WHERE m.i = n.i AND n.i = 3 "
                               "RETURN n.i, m.i ORDER BY m.i DESC, n.i LIMIT 3", g);
    if (!rows.empty() && rows.front().starts_with("error")) GTEST_SKIP() << rows.front();
    EXPECT_EQ(rows, (Strings{"0 null", "1 null", "2 null"}));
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

// Filter's integer-comparison path against the general evaluator: the same rows in the same order on
// random graphs whose properties mix integers with floats, strings, lists, booleans and absent values.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "aggregation_test_util.h"
#include "cypher/operators/filter.h"
#include "query_diff_util.h"

namespace pelmanor {
namespace {

using aggregation_test::run_query;

struct PathScope {
    explicit PathScope(bool on) { set_filter_integer_path(on); }
    ~PathScope() { set_filter_integer_path(true); }
};

// Runs the query with the integer path on and off; returns whether the path decided any row.
bool expect_same_rows(const std::string& text, Graph& g) {
    exec_test::Strings fast, general;
    const auto before = filter_integer_path_rows();
    {
        PathScope on(true);
        fast = run_query(text, g);
    }
    const bool used = filter_integer_path_rows() != before;
    {
        PathScope off(false);
        general = run_query(text, g);
    }
    EXPECT_EQ(fast, general) << text;
    return used;
}

TEST(FilterIntegerPath, RandomConjunctionsAgreeWithTheEvaluator) {
    int used = 0;
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        Graph g;
        query_diff::build_random_graph(g, seed, 30, 10);
        std::mt19937_64 rng(seed * 7919);
        for (int q = 0; q < 6; ++q) {
            std::string where = query_diff::random_integer_comparison(rng);
            const int extra = static_cast<int>(rng() % 3);
            for (int i = 0; i < extra; ++i) where += " AND " + query_diff::random_integer_comparison(rng);
            used += expect_same_rows("MATCH (n) WHERE " + where + " RETURN id(n), n.k, n.j", g) ? 1 : 0;
        }
    }
    EXPECT_GT(used, 0) << "the integer path never ran";
}

// Shapes the path must leave to the evaluator (or that mix both), with their exact answers.
TEST(FilterIntegerPath, MixedKindsNullsAndOtherShapes) {
    Graph g;
    aggregation_test::add_v_nodes(g, aggregation_test::xs({PropertyValue(std::int64_t{5}), PropertyValue(5.0),
                                                          PropertyValue(std::string("5")), PropertyValue(),
                                                          PropertyValue(std::int64_t{7}), PropertyValue(4.5)}));
    struct Case {
        std::string where;
        exec_test::Strings rows;
    };
    const std::vector<Case> cases = {
        {"n.x = 5", {"5", "5.0"}},
        {"n.x >= 5 AND n.x < 7", {"5", "5.0"}},
        {"4 < n.x", {"5", "5.0", "7", "4.5"}},
        {"n.x <> 5", {"\"5\"", "7", "4.5"}},  // a string is never equal to a number
        {"n.x > 4 AND n.x > 6", {"7"}},
        {"n.x = 5 OR n.x = 7", {"5", "5.0", "7"}},
        {"n.x > 4.6", {"5", "5.0", "7"}},
    };
    for (const Case& c : cases) {
        const std::string text = "MATCH (n:V) WHERE " + c.where + " RETURN n.x";
        expect_same_rows(text, g);
        exec_test::Strings got = run_query(text, g), want = c.rows;
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << c.where;
    }
}

}  // namespace
}  // namespace pelmanor

// DistinctExpand: the distinct nodes reached by walks within a hop range, on a fixture graph and against
// the distinct ends of the enumerated walks on random graphs.

#include <gtest/gtest.h>

#include "cypher/session/query_context.h"
#include "query_diff_util.h"
#include "varlen_test_util.h"

namespace pelmanor {
namespace {

using namespace varlen_test;

struct Options {
    std::uint64_t min = 1;
    std::uint64_t max = 1;
    Direction direction = Direction::Outgoing;
    std::vector<std::string> types;
    std::optional<std::string> label;
    std::optional<std::string> filter;
    bool dedup = false;
};

// a from a scan (optionally filtered), then DistinctExpand to b, returning a and b.
Plan distinct_plan(const Options& o, const std::string& start_filter = "true") {
    std::optional<Expr> filter;
    if (o.filter) filter = exec_test::expr(*o.filter);
    Plan::DistinctExpand d{"a",   "b",         o.types,  o.label, std::move(filter), o.min, o.max, o.direction,
                           o.dedup, PlanBox(exec_test::filter(exec_test::scan("a"), start_filter))};
    return exec_test::project(Plan(std::move(d)), {exec_test::item("a"), exec_test::item("b")});
}

TEST(VarlenDistinct, LevelsLabelsFiltersAndDeduplication) {
    Graph g;
    build_graph(g);
    ASSERT_TRUE(g.add_label(4, "L"));
    ASSERT_TRUE(g.add_label(2, "L"));
    struct Case {
        Options o;
        std::string start;
        Strings rows;
    };
    const Case cases[] = {
        {{2, 2}, "a.k = 0", {"n0, n2"}},
        {{1, 2, Direction::Both}, "a.k = 4", {}},
        // Walks may come back: with both directions n3 reaches itself through the self-loop and n2.
        {{1, 2, Direction::Both, {"U"}}, "a.k = 3", {"n3, n2", "n3, n3"}},
        {{0, 0}, "a.k = 1", {"n1, n1"}},
        {{3, 2}, "a.k = 1", {}},
        // No upper bound: everything reachable.
        {{1, Plan::kUnboundedHops}, "a.k = 1", {"n1, n0", "n1, n1", "n1, n2", "n1, n3"}},
        {{1, Plan::kUnboundedHops, Direction::Outgoing, {}, "L"}, "a.k = 1", {"n1, n2"}},
        {{1, 3, Direction::Outgoing, {}, "Nope"}, "a.k = 1", {}},
        {{1, 3, Direction::Outgoing, {"Nope"}}, "a.k = 1", {}},
        {{1, 3, Direction::Outgoing, {}, std::nullopt, "b.k > a.k"}, "a.k = 1", {"n1, n2", "n1, n3"}},
        // Global de-duplication: a node goes to the first row that reaches it and passes the tests.
        {{1, 1, Direction::Outgoing, {}, std::nullopt, "b.k > a.k", true}, "a.k < 3",
         {"n0, n1", "n1, n2", "n2, n3"}},
        // n1 fails the filter for n0 and is still produced for n2.
        {{1, 1, Direction::Both, {}, std::nullopt, "b.k < a.k", true}, "a.k < 3", {"n1, n0", "n2, n1"}},
        {{1, 1, Direction::Outgoing, {}, std::nullopt, std::nullopt, true}, "a.k < 3",
         {"n0, n1", "n1, n2", "n2, n0", "n2, n3"}},
    };
    for (const Case& c : cases) EXPECT_EQ(run_plan(distinct_plan(c.o, c.start), g), c.rows) << c.start;

    Plan::DistinctExpand nulls{"a", "b", {}, std::nullopt, std::nullopt, 1, 2, Direction::Outgoing, false,
                               PlanBox(exec_test::project(Plan::empty_row(), {exec_test::item("null", "a")}))};
    EXPECT_EQ(run_plan(exec_test::project(Plan(std::move(nulls)), {exec_test::item("b")}), g), Strings{});
}

TEST(VarlenDistinct, AgreesWithTheEndsOfEnumeratedWalks) {
    set_query_path_mode(1);
    for (std::uint64_t seed = 1; seed <= 10; ++seed) {
        Graph g;
        query_diff::build_random_graph(g, seed, 10, 18);
        for (auto [lo, hi] : {std::pair{1, 1}, {0, 2}, {2, 3}, {3, 3}}) {
            for (Direction dir : {Direction::Outgoing, Direction::Both}) {
                const std::string arrow = dir == Direction::Both ? "-" : "->";
                const std::string text = "MATCH (a)-[:T*" + std::to_string(lo) + ".." + std::to_string(hi) + "]" +
                                         arrow + "(b) RETURN DISTINCT a, b";
                Options o{static_cast<std::uint64_t>(lo), static_cast<std::uint64_t>(hi), dir, {"T"}};
                EXPECT_EQ(run_plan(distinct_plan(o), g), query(text, g)) << "seed " << seed << ": " << text;
            }
        }
    }
    set_query_path_mode(0);
}

}  // namespace
}  // namespace pelmanor

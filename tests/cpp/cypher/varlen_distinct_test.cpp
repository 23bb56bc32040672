// DistinctExpand: the distinct nodes reached by walks within a hop range, on a fixture graph and against
// the distinct ends of the enumerated walks on random graphs.

#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include "core/tx/transaction.h"
#include "cypher/exec/deadline.h"
#include "cypher/operators/distinct_expand.h"

#include "cypher/exec/query_context.h"
#include "query_diff_util.h"
#include "varlen_test_util.h"

namespace pelmanor {
namespace {

using namespace varlen_test;

struct Options {
    std::uint64_t min = 1;
    std::uint64_t max = 1;
    Direction direction = Direction::Outgoing;
    std::vector<std::string> types{};
    std::optional<std::string> label{};
    std::optional<std::string> filter{};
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
                const std::string text = "MATCH WALK (a)-[:T*" + std::to_string(lo) + ".." + std::to_string(hi) + "]" +
                                         arrow + "(b) RETURN DISTINCT a, b";
                Options o{static_cast<std::uint64_t>(lo), static_cast<std::uint64_t>(hi), dir, {"T"}};
                EXPECT_EQ(run_plan(distinct_plan(o), g), query(text, g)) << "seed " << seed << ": " << text;
            }
        }
    }
    set_query_path_mode(0);
}

// The level after `level` by one batched call over all its nodes.
NodeIdSet next_level_reference(const GraphView& g, const NodeIdSet& level, Direction direction) {
    const std::vector<NodeId> ids(level.begin(), level.end());
    NodeIdSet next;
    EXPECT_TRUE(g.for_each_neighbor_batch(ids, direction, nullptr, next).has_value());
    return next;
}

std::vector<NodeId> sorted(const NodeIdSet& s) {
    std::vector<NodeId> v(s.begin(), s.end());
    std::sort(v.begin(), v.end());
    return v;
}

TEST(VarlenDistinct, LevelsOfSixtyFourNodesOrMoreGoToThePoolWithTheSameSets) {
    // A hub with `leaves` leaves, each leaf with two children of its own: the hub's first level holds
    // exactly `leaves` nodes.
    for (std::size_t leaves : {std::size_t{63}, std::size_t{64}, std::size_t{200}}) {
        Graph g;
        ASSERT_TRUE(g.create_node({}, {}).has_value());
        for (std::size_t i = 0; i < leaves; ++i) {
            const NodeId leaf = *g.create_node({}, {});
            ASSERT_TRUE(g.create_edge(0, leaf, "T", {}).has_value());
            for (int c = 0; c < 2; ++c) {
                const NodeId child = *g.create_node({}, {});
                ASSERT_TRUE(g.create_edge(leaf, child, "T", {}).has_value());
            }
        }
        const NodeIdSet first = next_level_reference(g, NodeIdSet{0}, Direction::Outgoing);
        ASSERT_EQ(first.size(), leaves);
        const std::vector<NodeId> level(first.begin(), first.end());
        const std::uint64_t before = parallel_frontier_levels();
        NodeIdSet next;
        ASSERT_TRUE(expand_frontier(g, level, Direction::Outgoing, nullptr, next).has_value());
        EXPECT_EQ(parallel_frontier_levels() - before, leaves >= 64 ? 1U : 0U) << leaves;
        EXPECT_EQ(sorted(next), sorted(next_level_reference(g, first, Direction::Outgoing))) << leaves;
        EXPECT_EQ(next.size(), 2 * leaves);
    }
}

TEST(VarlenDistinct, OneWorkerAndAllCoresGiveTheSerialAnswer) {
    set_query_path_mode(1);
    const std::uint64_t before = parallel_frontier_levels();
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        Graph g;
        query_diff::build_random_graph(g, seed, 600, 1500);
        for (auto [lo, hi] : {std::pair{1, 3}, {2, 2}, {0, 4}}) {
            for (Direction dir : {Direction::Outgoing, Direction::Incoming, Direction::Both}) {
                for (bool dedup : {false, true}) {
                    Options o;
                    o.min = static_cast<std::uint64_t>(lo);
                    o.max = static_cast<std::uint64_t>(hi);
                    o.direction = dir;
                    o.dedup = dedup;
                    o.filter = "b.k IS NULL OR b.k <> 1";
                    const Plan plan = distinct_plan(o, "id(a) % 37 = 0");
                    Strings one_worker;
                    tbb::task_arena arena(1);
                    arena.execute([&] { one_worker = rows_in_order(plan, g); });
                    const Strings all_cores = rows_in_order(plan, g);
                    ASSERT_FALSE(all_cores.empty());
                    EXPECT_EQ(one_worker, all_cores) << seed;

                    // The reference: level sets by whole-level calls, ends of walks of lo..hi steps.
                    std::uint64_t start_count = 0;
                    for (NodeId a = 0; a < 600; a += 37, ++start_count) {
                        NodeIdSet level{a}, ends;
                        if (lo == 0) ends.insert(a);
                        for (int d = 1; d <= hi; ++d) {
                            level = next_level_reference(g, level, dir);
                            if (d >= lo) ends.insert(level.begin(), level.end());
                        }
                        auto reached = reachable_by_walks(g, a, lo, hi, dir, nullptr);
                        ASSERT_TRUE(reached.has_value());
                        EXPECT_EQ(sorted(*reached), sorted(ends)) << "seed " << seed << " from n" << a;
                    }
                    EXPECT_GT(start_count, 0U);
                }
            }
        }
    }
    // The random graphs are large enough for their levels to reach the pool.
    EXPECT_GT(parallel_frontier_levels(), before);
    set_query_path_mode(0);
}

TEST(VarlenDistinct, PoolLevelsSeeTheTransactionsOwnChanges) {
    // A hub with 100 leaves; inside a transaction each leaf gets a new child. The hub's second level (100
    // nodes) is expanded on the pool, over the graph under the transaction, and must find the children.
    Graph base;
    ASSERT_TRUE(base.create_node({}, {}).has_value());
    for (int i = 0; i < 100; ++i) {
        const NodeId leaf = *base.create_node({}, {});
        ASSERT_TRUE(base.create_edge(0, leaf, "T", {}).has_value());
    }
    SharedGraphState state(std::move(base));
    auto tx = WriteTransaction::begin(state);
    for (NodeId leaf = 1; leaf <= 100; ++leaf) {
        const auto child = tx->create_node({}, {});
        ASSERT_TRUE(child.has_value());
        ASSERT_TRUE(tx->create_edge(leaf, *child, "T", {}).has_value());
    }
    const std::uint64_t before = parallel_frontier_levels();
    Options o;
    o.min = 2;
    o.max = 2;
    const Strings rows = rows_in_order(distinct_plan(o, "id(a) = 0"), *tx);
    EXPECT_EQ(parallel_frontier_levels() - before, 1U);
    ASSERT_EQ(rows.size(), 100U);
    EXPECT_EQ(rows.front(), "n0, n101");
    EXPECT_EQ(rows.back(), "n0, n200");
    tx->rollback();
}

TEST(VarlenDistinct, APassedDeadlineStopsTheExpansion) {
    Graph g;
    query_diff::build_random_graph(g, 3, 400, 2000);
    set_query_deadline(0, 0);
    Options o;
    o.max = 3;
    o.direction = Direction::Both;
    const Strings rows = rows_in_order(distinct_plan(o), g);
    clear_query_deadline();
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_NE(rows[0].find("query timed out"), std::string::npos) << rows[0];
}

}  // namespace
}  // namespace pelmanor

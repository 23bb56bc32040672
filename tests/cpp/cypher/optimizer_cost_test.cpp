// The cost and cardinality model against the figures its rules give by hand.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/graph/graph.h"
#include "cypher/optimizer/cost_model.h"
#include "cypher/parser/parser.h"
#include "cypher/planner/plan.h"

namespace pelmanor {
namespace {

// A text that does not parse records a failure and yields a null literal instead of dereferencing
// the empty result, so the plan around it can still be built and the test runs on.
Expr expr(std::string_view text) {
    auto e = parse_expression(text);
    EXPECT_TRUE(e.has_value()) << text;
    return e ? std::move(*e) : Expr(Literal::null());
}

Plan scan(std::string var, std::optional<std::string> label = std::nullopt) {
    return Plan::AllNodesScan{std::move(var), std::move(label)};
}
Plan filter(Plan in, std::string_view p) { return Plan::Filter{expr(p), std::move(in)}; }
// The start variable is fixed as a, so callers pass a scan of a; an empty type list stands for
// relationships of any type.
Plan expand(Plan in, Direction d, std::vector<std::string> types = {}) {
    return Plan::Expand{d, "a", "r", "b", std::move(types), {}, std::nullopt, std::move(in)};
}

// NOT gives 1 - s, AND multiplies (0.01 * 0.01 = 0.0001) and OR gives s + t - s * t (0.5 + 0.5 -
// 0.25 = 0.75). The chained comparison counts as two ranges; arithmetic and bare properties get
// 0.5.
TEST(OptimizerCost, Selectivities) {
    const std::vector<std::pair<const char*, double>> cases = {
        {"n.x = 1", 0.01},
        {"NOT (n.x = 1)", 0.99},
        {"n.x = 1 AND n.y = 2", 0.0001},
        {"n.x <> 1", 0.99},
        {"n.a OR n.b", 0.75},
        {"1 < n.x < 5", 0.33 * 0.33},
        {"n.x IN [1, 2]", 0.05},
        {"n.x IS NULL", 0.05},
        {"n.x IS NOT NULL", 0.95},
        {"n.s STARTS WITH 'a'", 0.15},
        {"n.x + 1", 0.5},
        {"-n.x", 0.5},
        {"__has_label(n, 'L')", 0.5},
        {"n.x = 1 AND (n.y > 2 OR n.z)", 0.01 * (0.33 + 0.5 - 0.33 * 0.5)},
    };
    for (const auto& [text, want] : cases) EXPECT_NEAR(estimate_selectivity(expr(text)), want, 1e-12) << text;
}

// 100 nodes :P and 3 unlabelled; 1000 relationships :T from 50 distinct start nodes to 100 distinct ends.
class OptimizerCostGraph : public ::testing::Test {
  protected:
    // Edges name nodes by number, so this relies on ids running from 0 in creation order: both
    // ends are then :P nodes, each start has 20 outgoing and each end 10 incoming relationships.
    void SetUp() override {
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(g.create_node(std::vector<std::string>{"P"}, {}));
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(g.create_node(std::vector<std::string>{}, {}));
        for (int i = 0; i < 1000; ++i) {
            ASSERT_TRUE(g.create_edge(static_cast<NodeId>(i % 50), static_cast<NodeId>(i % 100), "T", {}));
        }
    }
    void refresh() {
        g.refresh_stats({});  // every label and every relationship type
        ASSERT_NE(g.stats(), nullptr);
    }
    double card(const Plan& p) { return estimate_cardinality(p, g); }
    Graph g;
};

TEST_F(OptimizerCostGraph, CardinalityWithoutStatistics) {
    // Guards the branch under test: with statistics the expand below would give 2000, not 200.
    ASSERT_EQ(g.stats(), nullptr);
    EXPECT_EQ(card(scan("n")), 103.0);
    EXPECT_EQ(card(scan("n", "P")), 100.0);
    // A label without nodes is estimated at 1 row, not 0.
    EXPECT_EQ(card(scan("n", "Missing")), 1.0);
    // Without statistics each input row is taken to expand to 2 rows: 100 * 2.
    EXPECT_EQ(card(expand(scan("a", "P"), Direction::Outgoing, {"T"})), 200.0);
    EXPECT_EQ(card(filter(scan("n", "P"), "n.x = 1")), 1.0);
    EXPECT_NEAR(card(filter(scan("n"), "NOT (n.x = 1)")), 103.0 * 0.99, 1e-9);
    EXPECT_EQ(card(Plan::Limit{expr("10"), scan("n", "P")}), 10.0);
    // The parameter has no value here, so the estimate stays at the input's 100.
    EXPECT_EQ(card(Plan::Limit{expr("$n"), scan("n", "P")}), 100.0);
    // The Limit gives 3 and skipping 5 of them stops at 0, with no floor of 1.
    EXPECT_EQ(card(Plan::Skip{expr("5"), Plan(Plan::Limit{expr("3"), scan("n", "P")})}), 0.0);
    // Dropping duplicates is taken to keep 0.8 of the 200 summed rows.
    EXPECT_NEAR(card(Plan::Union{false, scan("n", "P"), scan("n", "P")}), 160.0, 1e-9);
    EXPECT_EQ(card(Plan::Union{true, scan("n", "P"), scan("n", "P")}), 200.0);
    EXPECT_EQ(card(Plan::CartesianProduct{scan("a", "P"), scan("b", "P")}), 10000.0);
    EXPECT_EQ(card(Plan::HashJoin{{}, {}, scan("a", "P"), scan("b", "P")}), 100.0);
    EXPECT_EQ(card(Plan::EagerAggregation{{}, {}, scan("n", "P")}), 10.0);
    // The list's length is not used: [1] holds one element, yet each input row counts as 5.
    EXPECT_EQ(card(Plan::Unwind{"x", expr("[1]"), false, scan("n", "P")}), 500.0);
    EXPECT_EQ(card(Plan::EdgeTypeScan{"a", "r", "b", {"T"}, Direction::Both}), 2000.0);
    EXPECT_EQ(card(Plan::EdgeTypeScan{"a", "r", "b", {}, Direction::Outgoing}), 1.0);
    // 0.01 of all 103 nodes, not of the 100 that carry the label.
    EXPECT_NEAR(card(Plan::NodeIndexScan{"n", "P", "k", expr("1")}), 1.03, 1e-9);
    EXPECT_EQ(card(Plan(Plan::CreateIndex{})), 0.0);
}

// Inside a scope a label's count is read once and kept, per view; a later scope reads the graph afresh.
TEST_F(OptimizerCostGraph, LabelCountsKeptForOneScope) {
    // Shares the label P but holds one such node, so counts kept by label alone would wrongly
    // answer 100 for it.
    Graph other;
    ASSERT_TRUE(other.create_node(std::vector<std::string>{"P"}, {}));
    {
        const LabelCountScope scope;
        // This first read fills the scope's memory, so it has to come before the node is added.
        EXPECT_EQ(card(scan("n", "P")), 100.0);
        ASSERT_TRUE(g.create_node(std::vector<std::string>{"P"}, {}));
        EXPECT_EQ(card(scan("n", "P")), 100.0);  // kept
        EXPECT_EQ(estimate_cardinality(scan("n", "P"), other), 1.0);  // another view, its own count
        // A nested scope with a memory of its own would read 101 here.
        const LabelCountScope nested;
        EXPECT_EQ(card(scan("n", "P")), 100.0);  // the outer scope's memory
    }
    EXPECT_EQ(card(scan("n", "P")), 101.0);
    const LabelCountScope fresh;
    EXPECT_EQ(card(scan("n", "P")), 101.0);
}

TEST_F(OptimizerCostGraph, NodeIdRanges) {
    EXPECT_EQ(card(Plan::NodeByIdRangeScan{"n", std::nullopt, std::nullopt, std::nullopt}), 103.0);
    // The upper bound is exclusive: ids 10 to 19 make 20 - 10 = 10 rows.
    EXPECT_EQ(card(Plan::NodeByIdRangeScan{"n", std::nullopt, expr("10"), expr("20")}), 10.0);
    // With $p unknown the width cannot be computed, so half of the 103 nodes is assumed.
    EXPECT_EQ(card(Plan::NodeByIdRangeScan{"n", std::nullopt, expr("-5"), expr("$p")}), 51.5);
    Graph empty;
    const Plan unbounded = Plan::NodeByIdRangeScan{"n", std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(estimate_cardinality(unbounded, empty), 1.0);
}

TEST_F(OptimizerCostGraph, CardinalityWithStatistics) {
    refresh();
    // 100 rows, 1000 relationships from 50 distinct starts: 100 * 1000 / 50.
    EXPECT_EQ(card(expand(scan("a", "P"), Direction::Outgoing, {"T"})), 2000.0);
    EXPECT_EQ(card(expand(scan("a", "P"), Direction::Incoming, {"T"})), 1000.0);
    // Both directions give 2000, not the sum 2000 + 1000 of the two above.
    EXPECT_EQ(card(expand(scan("a", "P"), Direction::Both, {"T"})), 2000.0);
    // No types: total relationships over total nodes.
    EXPECT_NEAR(card(expand(scan("a", "P"), Direction::Outgoing)), 100.0 * 1000.0 / 103.0, 1e-9);
    // 0.33 of the 100 :P nodes; the text scan below takes 0.15 of them.
    EXPECT_NEAR(card(Plan::NodeIndexRangeScan{"n", "P", "k", expr("1"), ComparisonOp::Gt}), 33.0, 1e-9);
    EXPECT_NEAR(card(Plan::NodeTextIndexScan{"n", "P", "k", expr("'a'"), TextPredicate::StartsWith}), 15.0,
                1e-9);
}

TEST_F(OptimizerCostGraph, JoinCosts) {
    JoinCost s = join_cost(scan("a", "P"), g);
    EXPECT_EQ(s.rows, 100.0);
    EXPECT_EQ(s.cost, 100.0);
    JoinCost f = join_cost(filter(scan("a", "P"), "a.x = 1"), g);
    EXPECT_EQ(f.rows, 1.0);
    // 0.2 for each of the 100 input rows plus the scan's own 100, so 120.
    EXPECT_EQ(f.cost, 0.2 * 100.0 + 100.0);
    JoinCost e = join_cost(expand(scan("a", "P"), Direction::Outgoing, {"T"}), g);
    EXPECT_EQ(e.rows, 200.0);
    EXPECT_EQ(e.cost, 2.0 * 200.0 + 100.0);
    JoinCost cp = join_cost(Plan::CartesianProduct{scan("a", "P"), scan("b", "P")}, g);
    EXPECT_EQ(cp.cost, 100.0 + 100.0 + 10000.0);
    JoinCost hj = join_cost(Plan::HashJoin{{}, {}, scan("a", "P"), scan("b")}, g);
    // The sides weigh differently, 1.5 per left row and 0.5 per right row. Inputs of 100 and 103
    // rows tell them apart: swapped weights would add 204.5 instead of 201.5.
    EXPECT_EQ(hj.cost, 100.0 + 103.0 + 1.5 * 100.0 + 0.5 * 103.0);
    JoinCost sort = join_cost(Plan::Sort{{}, scan("a", "P")}, g);
    EXPECT_NEAR(sort.cost, 100.0 + 1.5 * 100.0 * std::log2(100.0), 1e-9);
    JoinCost seed = join_cost(Plan::empty_row(), g);
    EXPECT_EQ(seed.rows, 1.0);
    EXPECT_EQ(seed.cost, 0.0);
}

}  // namespace
}  // namespace pelmanor

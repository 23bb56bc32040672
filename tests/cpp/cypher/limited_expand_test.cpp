// LIMIT over a chain of single-hop expansions, walked depth first, against the streaming Limit over the
// stacked expansions: the same rows in the same order, the same errors, on random graphs with self-loops and
// parallel relationships, free and bound ends, every direction.

#include <gtest/gtest.h>

#include <random>

#include "cypher/exec/build_operator.h"
#include "cypher/exec/query_state.h"
#include "cypher/operators/limited_expand.h"
#include "cypher/optimizer/optimizer.h"
#include "cypher/optimizer/plan_inspection.h"
#include "cypher/plan/pipeline_par.h"
#include "exec_test_util.h"
#include "query_diff_util.h"

namespace pelmanor {
namespace {

using exec_test::Strings;

// The rows in order (or the error), with the limit-fused expansion on or off.
Strings run_ordered(std::string_view text, GraphView& g, bool fused) {
    set_limit_fused_expansion(fused);
    auto statement = parse_query(text);
    if (!statement) return {"parse error: " + statement.error().to_string()};
    const IndexCatalog catalog = IndexCatalog::from_graph(g);
    auto plan = plan_statement(*statement, catalog);
    if (!plan) return {"plan error: " + plan.error().to_string()};
    const Plan optimized = optimize_plan(std::move(*plan), g, catalog);
    auto rs = execute_plan(optimized, g);
    set_limit_fused_expansion(true);
    if (!rs) return {"error: " + rs.error().to_string()};
    return query_diff::table_texts(rs->rows);
}

// Whether the plan of the text holds a Limit that the builder turns into LimitedExpand.
bool uses_limited_expand(std::string_view text, GraphView& g) {
    auto statement = parse_query(text);
    if (!statement) return false;
    auto plan = plan_statement(*statement, IndexCatalog());
    if (!plan) return false;
    const Plan optimized = optimize_plan(std::move(*plan), g, IndexCatalog());
    bool found = false;
    std::function<void(const Plan&)> visit = [&](const Plan& p) {
        if (const auto* l = p.as<Plan::Limit>(); l != nullptr && expand_chain_steps(*l->input))
            found = found || dynamic_cast<LimitedExpandOp*>(build_operator(p).get()) != nullptr;
        p.for_each_child([&](const PlanBox& child) { visit(*child); });
    };
    visit(optimized);
    return found;
}

std::string arrow(std::mt19937_64& rng, const std::string& rel) {
    static const std::vector<std::string> types = {"", ":T", ":U", ":T|U", ":T|T"};
    const std::string body = "[" + rel + types[rng() % types.size()] + "]";
    switch (rng() % 3) {
        case 0: return "-" + body + "->";
        case 1: return "<-" + body + "-";
        default: return "-" + body + "-";
    }
}

TEST(LimitedExpand, AnswersAsTheStreamingLimitOverTheExpansions) {
    ScopedPipelineTuning serial(PipelineTuning{false, {}, {}, {}});
    QueryParameters params;
    params.emplace("n", Value::integer(2));
    set_query_parameters(std::move(params));
    std::mt19937_64 rng(11);
    int fused_runs = 0, nonempty = 0;
    const std::uint64_t runs_before = parallel_pipeline_runs();
    for (std::uint64_t seed = 1; seed <= 10; ++seed) {
        Graph g;
        query_diff::build_random_graph(g, seed, 12, 40);
        for (int q = 0; q < 25; ++q) {
            static const std::vector<std::string> limits = {"0", "1", "3", "7", "40", "1000", "$n"};
            static const std::vector<std::string> starts = {"MATCH (a)", "MATCH (a:A)",
                                                            "OPTIONAL MATCH (a:Missing) WITH a MATCH (a)",
                                                            "MATCH (a) WHERE a.k = 1 WITH a MATCH (a)"};
            std::string text = starts[rng() % starts.size()] + arrow(rng, "r") + "(b)" + arrow(rng, "s");
            // The last end is new, or the start node again (a bound end).
            text += rng() % 3 == 0 ? "(a)" : "(c)";
            if (rng() % 2 == 0) text += arrow(rng, "t") + "(d)";
            text += " RETURN * LIMIT " + limits[rng() % limits.size()];
            const Strings streaming = run_ordered(text, g, false);
            const Strings fused = run_ordered(text, g, true);
            EXPECT_EQ(fused, streaming) << "seed " << seed << ": " << text;
            {
                // The same on the pool, where each worker's tree holds its own limited walk.
                ScopedPipelineTuning parallel(PipelineTuning{true, 1, {}, 2});
                EXPECT_EQ(run_ordered(text, g, true), streaming) << "parallel, seed " << seed << ": " << text;
            }
            if (uses_limited_expand(text, g)) ++fused_runs;
            if (!streaming.empty() && !streaming[0].starts_with("error")) ++nonempty;
        }
    }
    clear_query_parameters();
    EXPECT_GT(fused_runs, 150);
    EXPECT_GT(parallel_pipeline_runs(), runs_before);
    EXPECT_GT(nonempty, 100);
}

TEST(LimitedExpand, FirstRowsInDepthFirstOrderAndTheBoundsOfTheWalk) {
    ScopedPipelineTuning serial(PipelineTuning{false, {}, {}, {}});
    // n0 -> n1, n0 -> n2; n1 and n2 each -> n3, n4, n5 (six two-hop paths), n0 -> n0 (a self-loop).
    Graph g;
    const std::vector<std::string> labels = {"N"};
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(g.create_node(labels, {{"i", PropertyValue(std::int64_t{i})}}).has_value());
    for (auto [a, b] : std::vector<std::pair<NodeId, NodeId>>{{0, 1}, {0, 2}, {1, 3}, {1, 4}, {1, 5}, {2, 3},
                                                            {2, 4}, {2, 5}, {0, 0}})
        ASSERT_TRUE(g.create_edge(a, b, "T", {}).has_value());
    const std::string two_hops = "MATCH (a {i: 0})-[r]->(b)-[s]->(c) RETURN b.i, c.i LIMIT ";
    EXPECT_EQ(run_ordered(two_hops + "3", g, true), run_ordered(two_hops + "3", g, false));
    EXPECT_EQ(run_ordered(two_hops + "3", g, true).size(), 3U);
    EXPECT_EQ(run_ordered(two_hops + "0", g, true), Strings{});
    // An undirected hop never walks back along the relationship just followed in the same row, and the
    // self-loop is one relationship under both directions.
    const std::string back = "MATCH (a {i: 1})-[r]-(b)-[s]-(c) RETURN id(r), id(s) LIMIT 100";
    const Strings rows = run_ordered(back, g, true);
    EXPECT_EQ(rows, run_ordered(back, g, false));
    for (const std::string& row : rows) EXPECT_NE(row.substr(0, row.find(' ')), row.substr(row.rfind(' ') + 1));
    // A Null start node gives no rows, and a negative count the limit's own error.
    EXPECT_EQ(run_ordered("OPTIONAL MATCH (x:Missing) WITH x MATCH (x)-->(y)-->(z) RETURN z LIMIT 5", g, true),
              Strings{});
    EXPECT_EQ(run_ordered("MATCH (a)-->(b)-->(c) RETURN c LIMIT -1", g, true),
              run_ordered("MATCH (a)-->(b)-->(c) RETURN c LIMIT -1", g, false));
    EXPECT_TRUE(uses_limited_expand(two_hops + "3", g));
}

TEST(LimitedExpand, InputRowsPastTheCountAreNotPulled) {
    ScopedPipelineTuning serial(PipelineTuning{false, {}, {}, {}});
    Graph g;
    query_diff::build_random_graph(g, 4, 10, 40);
    // The third input row fails; a limit met within the first rows never reaches it.
    const std::string text =
        "UNWIND [1, 1, 0] AS i MATCH (a) WHERE id(a) = 1 / i - 1 WITH a MATCH (a)-[r]-(b)-[s]-(c) RETURN c LIMIT ";
    for (const char* count : {"1", "1000"})
        EXPECT_EQ(run_ordered(text + count, g, true), run_ordered(text + count, g, false)) << count;
}

}  // namespace
}  // namespace pelmanor

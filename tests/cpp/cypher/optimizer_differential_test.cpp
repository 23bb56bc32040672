// Random MATCH queries on random graphs give the same multiset of rows with the optimizer on and off.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "cypher/optimizer/optimizer.h"
#include "query_diff_match.h"

namespace pelmanor {
namespace {

using query_diff::compare_runs;
using query_diff::run_query;

TEST(OptimizerDifferential, RandomMatchQueriesAgreeWithTheOptimizerOnAndOff) {
    const query_diff::PlanTransform optimize = [](Plan p, GraphView& g, const IndexCatalog& c) {
        return optimize_plan(std::move(p), g, c);
    };
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        Graph g;
        const int nodes = 4 + static_cast<int>(seed % 11);
        query_diff::build_random_graph(g, seed, nodes, static_cast<int>(seed * 5 % 25));
        if (seed % 2 == 0) {
            // Half the graphs carry statistics, so the estimates take their other branch.
            g.refresh_stats({});
        }
        query_diff::MatchQueryGenerator queries(seed * 7919);
        for (int i = 0; i < 40; ++i) {
            const std::string q = queries.next();
            const auto plain = run_query(q, g);
            const auto optimized = run_query(q, g, optimize);
            EXPECT_TRUE(compare_runs(plain, optimized)) << "seed " << seed << ": " << q;
        }
    }
}

}  // namespace
}  // namespace pelmanor

// Writes fed by a product of two patterns joined by an equality create the same relationships, in the same
// order (so with the same ids), with the optimizer on and off, on random graphs of mixed property kinds.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cypher/optimizer/optimizer.h"
#include "query_diff_match.h"

namespace pelmanor {
namespace {

using query_diff::compare_runs;
using query_diff::run_query;

TEST(OptimizerUpdatingDifferential, JoinedProductsUnderWritesKeepTheirRowsAndOrder) {
    const query_diff::PlanTransform optimize = [](Plan p, GraphView& g, const IndexCatalog& c) {
        return optimize_plan(std::move(p), g, c);
    };
    const std::vector<std::string> writes = {
        "MATCH (a), (b) WHERE a.k = b.j CREATE (a)-[:NEW {at: a.k}]->(b)",
        "MATCH (a:A), (b:B) WHERE b.k = a.k AND a.j <> b.j CREATE (a)-[:NEW]->(b)",
        "UNWIND [[0, 1], [1.0, 2], [2, 2], ['a', 'b'], [null, 0], [[0], [1]]] AS p "
        "MATCH (a {k: p[0]}), (b {j: p[1]}) CREATE (a)-[:NEW {p: p}]->(b)",
        "UNWIND range(-2, 3) AS x MATCH (a), (b) WHERE a.k = x AND b.k = x + 1 CREATE (b)-[:NEW {x: x}]->(a)",
    };
    const std::string read = "MATCH (a)-[r:NEW]->(b) RETURN id(r), id(a), id(b), properties(r) ORDER BY id(r)";
    for (std::uint64_t seed = 1; seed <= 25; ++seed) {
        for (const std::string& w : writes) {
            Graph plain_graph;
            Graph optimized_graph;
            const int nodes = 6 + static_cast<int>(seed % 13);
            query_diff::build_random_graph(plain_graph, seed, nodes, 4);
            query_diff::build_random_graph(optimized_graph, seed, nodes, 4);
            const auto plain = run_query(w, plain_graph);
            const auto optimized = run_query(w, optimized_graph, optimize);
            ASSERT_TRUE(compare_runs(plain, optimized)) << "seed " << seed << ": " << w;
            EXPECT_TRUE(compare_runs(run_query(read, plain_graph, {}, true),
                                     run_query(read, optimized_graph, {}, true)))
                << "seed " << seed << ": " << w;
        }
    }
}

}  // namespace
}  // namespace pelmanor

// Whole queries with compiled predicates on and off: random MATCH queries on small random graphs, and fixed
// single-scan queries on a graph large enough for the optimizer to fuse the filtered scan, with and without
// the optimizer, must give the same rows or the same error either way.

#include <gtest/gtest.h>

#include "cypher/eval/expr_interpreter.h"
#include "cypher/optimizer/optimizer.h"
#include "query_diff_match.h"

namespace pelmanor {
namespace {

class CompiledOff {
  public:
    CompiledOff() { set_compiled_predicates(false); }
    ~CompiledOff() { set_compiled_predicates(true); }
};

query_diff::RunOutcome run_both_ways(const std::string& q, Graph& g, const query_diff::PlanTransform& transform,
                                     query_diff::RunOutcome& walked) {
    {
        CompiledOff off;
        walked = query_diff::run_query(q, g, transform);
    }
    return query_diff::run_query(q, g, transform);
}

TEST(CompiledPredicateQueries, RandomMatchQueriesAgreeWithTheTreeWalk) {
    const query_diff::PlanTransform optimized = [](Plan p, GraphView& g, const IndexCatalog& c) {
        return optimize_plan(std::move(p), g, c);
    };
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        Graph g;
        query_diff::build_random_graph(g, seed, 5 + static_cast<int>(seed % 12), static_cast<int>(seed * 5 % 25));
        query_diff::MatchQueryGenerator gen(seed * 31);
        for (int i = 0; i < 40; ++i) {
            const std::string q = gen.next();
            for (const auto* transform : {static_cast<const query_diff::PlanTransform*>(nullptr), &optimized}) {
                query_diff::RunOutcome walked;
                const auto compiled = run_both_ways(q, g, transform ? *transform : query_diff::PlanTransform{}, walked);
                EXPECT_TRUE(query_diff::compare_runs(walked, compiled)) << q;
            }
        }
    }
}

TEST(CompiledPredicateQueries, FixedQueriesAgreeWithTheTreeWalk) {
    Graph g;
    query_diff::build_random_graph(g, 9, 200, 100);
    const std::vector<std::string> queries = {
        "MATCH (n) WHERE n.k > 0 RETURN n",
        "MATCH (n:A) WHERE n.k > 0 RETURN count(*)",
        "MATCH (n) WHERE n.k + 1 > 2 RETURN n.k",  // mixed kinds: some additions fail
        "MATCH (n) WHERE n.k / 0 = 1 RETURN n",
        "MATCH (n) WHERE NOT n.k IN ['a', 'b'] RETURN n",
        "MATCH (n) WHERE n.k IN ['a', 'b'] OR n.j STARTS WITH 'a' RETURN n.k, n.j",
        "MATCH (n) WHERE n.k IN n.j RETURN n",  // IN over a non-list fails in both
        "MATCH (n) WHERE n.k = $p RETURN n",
        "MATCH (n:B) WHERE n.k >= 1 AND n.j IS NOT NULL RETURN DISTINCT n.j LIMIT 5",
        "MATCH (a)-[r:T]->(b) WHERE r.w > 1 AND a.k <> b.k RETURN a, b",
    };
    const query_diff::PlanTransform optimized = [](Plan p, GraphView& gv, const IndexCatalog& c) {
        return optimize_plan(std::move(p), gv, c);
    };
    for (const std::string& q : queries) {
        for (const auto* transform : {static_cast<const query_diff::PlanTransform*>(nullptr), &optimized}) {
            query_diff::RunOutcome walked;
            const auto compiled = run_both_ways(q, g, transform ? *transform : query_diff::PlanTransform{}, walked);
            EXPECT_TRUE(query_diff::compare_runs(walked, compiled)) << q;
        }
    }
}

}  // namespace
}  // namespace pelmanor

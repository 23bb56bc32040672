// An OPTIONAL MATCH closed by an aggregation that only counts what it found is planned as COUNT { }: over
// random graphs (mixed property kinds, nulls, self-loops) and random queries of that shape, and of shapes
// next to it that must not fold, the answers are those of the plan with the fold off.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/graph/graph.h"
#include "cypher/parser/parser.h"
#include "cypher/planner/catalog.h"
#include "cypher/planner/optional_count.h"
#include "cypher/planner/plan_dump.h"
#include "cypher/planner/query.h"
#include "query_diff_match.h"
#include "query_diff_util.h"

namespace pelmanor {
namespace {

using query_diff::compare_runs;
using query_diff::run_query;

std::string pick(std::mt19937_64& rng, const std::vector<std::string>& options) {
    return options[rng() % options.size()];
}

// A query with an OPTIONAL MATCH followed by an aggregating projection; most fold, some must not.
std::string random_query(std::mt19937_64& rng) {
    const std::string first = pick(rng, {"MATCH (a)", "MATCH (a:A)", "MATCH (a) WHERE a.k > 0",
                                         "MATCH (a)-[:T]->(c)", "UNWIND [0, 1, 2] AS i MATCH (a) WHERE id(a) % 3 = i",
                                         "OPTIONAL MATCH (a:B)"});
    const std::string hop = pick(rng, {"-[r:T]->", "<-[r:U]-", "-[r]-", "-[r:T]->()-[:U]->"});
    const std::string far = pick(rng, {"(b)", "(b:A)", "(b {k: 1})", "(a)", "(c)"});
    const std::string where = pick(rng, {"", " WHERE b.j = 'a'", " WHERE r.w > 1", " WHERE b.k > a.k",
                                         " WHERE b.k IS NULL", " WHERE a.j = 1"});
    // Keys, then aggregates: counts of fresh names, and others that must fold or must not.
    const std::string key = pick(rng, {"a.k AS key", "a AS key", "a.j + 1 AS key", "id(a) % 2 AS key"});
    const std::string agg = pick(rng, {"count(b) AS n", "count(r) AS n", "count(b.k) AS n", "count(r.w) AS n",
                                       "count(b) + 1 AS n", "count(b) AS n, max(a.j) AS m",
                                       "count(b) AS n, count(DISTINCT a) AS m", "count(*) AS n",
                                       "count(DISTINCT b) AS n", "sum(b.k) AS n", "count(b) AS n, collect(a.k) AS m",
                                       "count(b) AS n, min(b.k) AS m"});
    std::string optional = " OPTIONAL MATCH (a)" + hop + far + where;
    if (far == "(a)" || far == "(c)") {
        // The far end bound before: count the relationship.
        optional = " OPTIONAL MATCH (a)" + hop + far + (where.find("b.") == std::string::npos ? where : "");
    }
    std::string closing;
    switch (rng() % 3) {
        case 0: closing = " RETURN " + key + ", " + agg; break;
        case 1: closing = " WITH " + key + ", " + agg + " WHERE n > 0 RETURN key, n"; break;
        default: closing = " WITH a, " + agg + " RETURN sum(n) AS total, count(*) AS rows"; break;
    }
    return first + optional + closing;
}

TEST(OptionalCountFold, RandomQueriesAgreeWithTheFoldOnAndOff) {
    int compared = 0;
    int succeeded = 0;
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
        Graph g;
        const int nodes = 10 + static_cast<int>(seed * 7 % 25);
        query_diff::build_random_graph(g, seed, nodes, nodes * 3);
        std::mt19937_64 rng(seed * 104729);
        for (int i = 0; i < 40; ++i) {
            const std::string q = random_query(rng);
            set_optional_count_folding(false);
            const auto planned = run_query(q, g);
            set_optional_count_folding(true);
            const auto folded = run_query(q, g);
            EXPECT_TRUE(compare_runs(planned, folded)) << "seed " << seed << ": " << q;
            ++compared;
            if (planned.ok) ++succeeded;
        }
    }
    set_optional_count_folding(true);
    EXPECT_GT(succeeded, compared * 8 / 10);
}

// Which shapes fold: the plan of a folded query has no optional expansion left.
TEST(OptionalCountFold, FoldsOnlyWhereTheCountIsExact) {
    struct Case {
        const char* query;
        bool folds;
    };
    const std::vector<Case> cases = {
        {"MATCH (a) OPTIONAL MATCH (a)-[:T]->(b) RETURN a.k, count(b)", true},
        {"MATCH (a) OPTIONAL MATCH (a)-[r:T]->(b) WHERE b.k > 1 RETURN a.k, count(r), max(a.j)", true},
        {"MATCH (a) OPTIONAL MATCH (a)-[:T]->(b) WITH a, count(b.k) AS n RETURN sum(n)", true},
        {"MATCH (a) OPTIONAL MATCH (a)-[:T]->(b) RETURN a.k, count(*)", false},        // a row per miss
        {"MATCH (a) OPTIONAL MATCH (a)-[:T]->(b) RETURN a.k, count(DISTINCT b)", false},
        {"MATCH (a) OPTIONAL MATCH (a)-[:T]->(b) RETURN a.k, sum(b.k)", false},
        {"MATCH (a) OPTIONAL MATCH (a)-[:T]->(b) RETURN a.k, count(b), collect(a.j)", false},  // repeats a.j
        {"MATCH (a) OPTIONAL MATCH (a)-[:T]->(b) RETURN b.k, count(b)", false},       // a fresh key
        {"MATCH (a), (b) OPTIONAL MATCH (a)-[r:T]->(b) RETURN a.k, count(b)", false},  // b bound before
        {"MATCH (a) WITH * OPTIONAL MATCH (a)-[:T]->(b) RETURN a.k, count(b)", false},
        {"MATCH (a) OPTIONAL MATCH p = (a)-[:T]->(b) RETURN a.k, count(b)", false},
    };
    for (const Case& c : cases) {
        auto parsed = parse_query(c.query);
        ASSERT_TRUE(parsed) << c.query;
        const auto& query = std::get<Statement::Query>(parsed->node).query.single;
        IndexCatalog catalog;
        auto plan = plan_single_query(query, catalog);
        ASSERT_TRUE(plan) << c.query;
        const std::string dump = plan_dump(*plan);
        EXPECT_EQ(dump.find("Optional") == std::string::npos, c.folds) << c.query << "\n" << dump;
    }
}

}  // namespace
}  // namespace pelmanor

// DISTINCT over a variable-length expansion rewritten into DistinctExpand, and an aggregation over a
// product with a one-row side split: the shapes each rewrite gives or declines, and random queries that
// give the same rows with the optimizer on and off.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cypher/exec/query_context.h"
#include "cypher/optimizer/distinct_rewrite.h"
#include "optimizer_test_util.h"
#include "query_diff_match.h"
#include "query_diff_util.h"

namespace pelmanor {
namespace {

using optimizer_test::rule_shape;

// Pins plan rewrites by their dumped text, then checks with random queries that they leave the
// rows alone. Shape tests hand one of these rules to expect_shapes, which plans each query,
// applies that rule alone and compares the dump. The random tests run the whole optimize_plan
// instead: each query runs with and without it on a graph built from the seed. The same query is
// then planned again just to look for a rewrite's marker text in the dump, because equal rows
// prove little if no rewrite took place.
const RewriteRule kUnchanged = [](Plan p) { return p; };
const RewriteRule kProjections = [](Plan p) { return rewrite_projections(std::move(p)); };
const RewriteRule kAggregation = [](Plan p) { return rule_aggregation_over_product(std::move(p)); };

// The shape is the complete dump of the plan, two spaces of indent per level and a newline after
// the last line.
struct ShapeCase {
    const char* query;
    const char* shape;  // empty: the rule leaves the plan as planned
};

void expect_shapes(const RewriteRule& rule, const std::vector<ShapeCase>& cases) {
    for (const ShapeCase& c : cases) {
        // A declined case gets its expected text by running the same query through the identity
        // rule, so it needs no edit when the planner's own output changes. It proves only that the
        // rule changed nothing, not what the plan looks like.
        const std::string want = std::string(c.shape).empty() ? rule_shape(c.query, kUnchanged) : c.shape;
        EXPECT_EQ(rule_shape(c.query, rule), want) << c.query;
    }
}

// Stacked single hops fold into one range: two T hops give min=2 max=2, three give min=3 max=3,
// marked hops=single. The Projection stays distinct above the expansion because dedup works on
// target nodes, and two different nodes can still have equal labels(b).
TEST(OptimizerProjectionRewrite, DistinctOverVariableLengthBecomesDistinctExpand) {
    expect_shapes(kProjections, {
        {"MATCH (a)-[:T*]->(b) RETURN DISTINCT id(b)", "Projection cols=[id(b)] distinct\n"
                                                        "  DistinctExpand from=a to=b min=1 max=inf dir=Outgoing types=[T] dedup\n"
                                                        "    AllNodesScan var=a\n"},
        {"MATCH (a)<-[*0..3]-(b:Person) WHERE b.age > a.age RETURN DISTINCT b", "Projection cols=[b] distinct\n"
         "  DistinctExpand from=a to=b min=0 max=3 dir=Incoming label=Person dedup filter=b.age > a.age\n"
         "    AllNodesScan var=a\n"},
        // Any minimum; stacked single hops of one type list and direction.
        {"MATCH (a)-[*2..5]->(b) RETURN DISTINCT b", "Projection cols=[b] distinct\n"
                                                     "  DistinctExpand from=a to=b min=2 max=5 dir=Outgoing dedup\n"
                                                     "    AllNodesScan var=a\n"},
        {"MATCH (a)-[:T]->()-[:T]->(b) RETURN DISTINCT b", "Projection cols=[b] distinct\n"
         "  DistinctExpand from=a to=b min=2 max=2 dir=Outgoing types=[T] hops=single dedup\n"
         "    AllNodesScan var=a\n"},
        {"MATCH (c)-[:T]-(a)-[:T]-(m)-[:T]-(b:A) RETURN DISTINCT labels(b)", "Projection cols=[labels(b)] distinct\n"
         "  DistinctExpand from=c to=b min=3 max=3 dir=Both types=[T] hops=single label=A dedup\n"
         "    AllNodesScan var=c\n"},
        // The T hops must also avoid the U hop's relationship: not a stack of their own.
        {"MATCH (a)-[:U]->(m)-[:T]->()-[:T]->(b) RETURN DISTINCT b", ""},
        // Two roots, no DISTINCT, a filter on the relationships, stacked hops that differ in type or
        // direction or have a label check between them, a lone single hop.
        {"MATCH (a)-[*]->(b) RETURN DISTINCT a, b", ""},
        // Equal property values can differ in form (2 and 2.0): which one DISTINCT keeps follows the order.
        {"MATCH (a)-[:T*]->(b) RETURN DISTINCT b.name", ""},
        {"MATCH (a)-[*]->(b) RETURN b", ""},
        {"MATCH (a)-[r*]->(b) WHERE size(r) > 1 RETURN DISTINCT b", ""},
        {"MATCH (a)-[:T]->()-[:U]->(b) RETURN DISTINCT b", ""},
        {"MATCH (a)-[:T]->()<-[:T]-(b) RETURN DISTINCT b", ""},
        {"MATCH (a)-[:T]->(:A)-[:T]->(b) RETURN DISTINCT b", ""},
        {"MATCH (a)-[:T]->(b) RETURN DISTINCT b", ""},
        {"MATCH (a)-[:T]->(m)-[:T]->(b) RETURN DISTINCT b, m", ""},
        // Relationships of an earlier hop must stay unused by the expansion.
        {"MATCH (c)-[:T]->(a)-[:T*]->(b) RETURN DISTINCT b", ""},
    });
}

// Here a property of b is accepted although RETURN DISTINCT b.name is declined above. A count does
// not show which of two equal values was kept: 2 and 2.0 count as one either way. Every item of
// the RETURN must qualify, so one count(*) beside a distinct count keeps the old plan.
TEST(OptimizerProjectionRewrite, DistinctCountsOverVariableLengthUseDistinctExpand) {
    expect_shapes(kProjections, {
        {"MATCH (a)-[*1..3]->(b) WHERE id(a) = 1 RETURN count(DISTINCT b)",
         "EagerAggregation keys=[] aggs=[count(DISTINCT b)]\n"
         "  DistinctExpand from=a to=b min=1 max=3 dir=Outgoing dedup filter=id(a) = 1\n"
         "    AllNodesScan var=a\n"},
        {"MATCH (a)-[:T*]-(b) RETURN count(DISTINCT b.k) AS k, COUNT(DISTINCT b) AS n",
         "EagerAggregation keys=[] aggs=[count(DISTINCT b.k) AS k, count(DISTINCT b) AS n]\n"
         "  DistinctExpand from=a to=b min=1 max=inf dir=Both types=[T] dedup\n"
         "    AllNodesScan var=a\n"},
        // Counts of rows, other aggregates, grouping keys and two roots depend on more than the target set.
        {"MATCH (a)-[*1..3]->(b) RETURN count(b)", ""},
        {"MATCH (a)-[*1..3]->(b) RETURN count(DISTINCT b), count(*)", ""},
        {"MATCH (a)-[*1..3]->(b) RETURN collect(DISTINCT b)", ""},
        {"MATCH (a)-[*1..3]->(b) RETURN a, count(DISTINCT b)", ""},
        {"MATCH (a)-[*1..3]->(b) RETURN count(DISTINCT [a, b])", ""},
        {"MATCH (a)-[*2..3]->(b) RETURN count(DISTINCT b)", "EagerAggregation keys=[] aggs=[count(DISTINCT b)]\n"
         "  DistinctExpand from=a to=b min=2 max=3 dir=Outgoing dedup\n    AllNodesScan var=a\n"},
    });
}

TEST(OptimizerProjectionRewrite, RandomDistinctCountsAgreeWithTheOptimizerOnAndOff) {
    const query_diff::PlanTransform optimize = [](Plan p, GraphView& g, const IndexCatalog& c) {
        return optimize_plan(std::move(p), g, c);
    };
    static const char* kHops[] = {"-[*..3]->", "<-[:T*..3]-", "-[:T|U*0..2]-", "-[*1..3]->", "-[:U*..2]->",
                                  "-[*2..3]-",  "-[:T*3..4]->", "-[:T]-()-[:T]-", "<-[:U]-()<-[:U]-()<-[:U]-"};
    // The filters cover b alone, both ends together and a alone.
    static const char* kWhere[] = {"", " WHERE b.k > 1", " WHERE b.k <> a.k", " WHERE a.j IS NOT NULL"};
    static const char* kAggs[] = {"count(DISTINCT b)", "count(DISTINCT b.k)", "count(DISTINCT b.k), count(DISTINCT b)",
                                  "count(DISTINCT labels(b))"};
    std::mt19937_64 rng(23);
    int compared = 0, rewritten = 0;
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
        Graph g;
        // The last two arguments vary with the seed: over seeds 1 to 12 the first runs from 4 to
        // 12 and the second from 2 to 22. Seed 8, for example, gives 12 and 40 % 23 = 17.
        query_diff::build_random_graph(g, seed, 4 + static_cast<int>(seed % 9), static_cast<int>(seed * 5 % 23));
        for (int i = 0; i < 10; ++i) {
            const std::string q = std::string("MATCH (a)") + kHops[rng() % std::size(kHops)] + "(b)" +
                                  kWhere[rng() % std::size(kWhere)] + " RETURN " + kAggs[rng() % std::size(kAggs)];
            const auto plain = query_diff::run_query(q, g);
            const auto optimized = query_diff::run_query(q, g, optimize);
            ++compared;
            EXPECT_TRUE(query_diff::compare_runs(plain, optimized)) << "seed " << seed << ": " << q;
            // Planned afresh, since run_query is used for its rows and optimize_plan consumes the
            // plan it is given.
            auto planned = plan_statement(*parse_query(q), IndexCatalog());
            ASSERT_TRUE(planned);
            if (plan_dump(optimize_plan(std::move(*planned), g, IndexCatalog())).find("DistinctExpand") !=
                std::string::npos)
                ++rewritten;
        }
    }
    // 12 seeds times 10 queries; nothing in the loop skips a query.
    EXPECT_EQ(compared, 120);
    // A floor, not an exact count: it fails if the rewrite stops firing and the comparisons above
    // no longer test it.
    EXPECT_GT(rewritten, 40);
}

// An aggregation without keys returns one row even for empty input, whereas grouping by c over an
// empty product returns none. The added count(*) restores that: if m matches nothing,
// __product_rows is 0 and the Filter drops the row. The rule declines when c is computed on or
// renamed, when an aggregate reads both sides (m.x + c), and when the WITH does not aggregate and
// so may give many rows.
TEST(OptimizerProjectionRewrite, AggregationOverAProductWithAOneRowSide) {
    expect_shapes(kAggregation, {
        {"MATCH (n) WITH count(n) AS c MATCH (m) RETURN c, count(m) AS k", "Projection cols=[c AS c, k AS k]\n"
         "  Filter pred=__product_rows > 0\n"
         "    CartesianProduct\n"
         "      EagerAggregation keys=[] aggs=[count(n) AS c]\n"
         "        AllNodesScan var=n\n"
         "      EagerAggregation keys=[] aggs=[count(m) AS k, count(*) AS __product_rows]\n"
         "        AllNodesScan var=m\n"},
        {"MATCH (n) WITH count(n) AS c MATCH (m) RETURN c + 1 AS c1, count(m)", ""},
        {"MATCH (n) WITH count(n) AS c MATCH (m) RETURN c AS d, count(m)", ""},
        {"MATCH (n) WITH count(n) AS c MATCH (m) RETURN c, sum(m.x + c)", ""},
        {"MATCH (n) WITH n.x AS c MATCH (m) RETURN c, count(m)", ""},
    });
}

// Queries aimed at the two rewrites over random graphs.
std::string rewrite_query(std::mt19937_64& rng) {
    // n must not be zero, as it is the divisor.
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    // Bounded: the unrewritten plan lists every trail, which grows too fast without a maximum.
    static const char* kHops[] = {"-[*..3]->", "<-[:T*..3]-", "-[:T|U*0..2]-", "-[*1..3]->", "-[*2..3]-", "-[:U*..2]->",
                                  "-[:T*2..]->", "-[*3..3]-", "-[:T]->()-[:T]->", "-[]-()-[]-()-[]-"};
    // The literal bounds passed to pick below repeat the lengths of these tables. A new entry is
    // never drawn until its bound is raised, and a removed one needs the bound lowered to stay
    // inside the array.
    static const char* kTargets[] = {"(b)", "(b:A)", "(b:B)"};
    static const char* kWhere[] = {"", " WHERE b.k > 1", " WHERE b.k <> a.k", " WHERE a.j IS NOT NULL"};
    // The property items are of the kind the rule declines, like b.name above, so they check plans
    // that should keep their DISTINCT.
    static const char* kItems[] = {"b", "b.k", "labels(b)", "b.k, b.j"};
    static const char* kStarts[] = {"(a)", "(a:A)", "(a:B)"};
    // About one query in three aims at the aggregation split, the rest at DistinctExpand.
    if (pick(3) == 0) {
        // Each WITH aggregates without a grouping key, so this side has exactly one row even if no
        // n matches.
        static const char* kInner[] = {"MATCH (n:A) WITH count(n) AS c", "MATCH (n) WITH sum(n.w) AS c",
                                       "MATCH (n:A) WITH count(*) AS c, count(DISTINCT n.k) AS l"};
        static const char* kOuter[] = {"MATCH (m)", "MATCH (m:B)", "MATCH (m:Missing)", "MATCH (m)-[:T]->(x)"};
        // None of these reads c, which would tie the aggregate to both sides and rule out the
        // split.
        static const char* kAggs[] = {"count(m)", "count(*)", "count(DISTINCT m.k)", "min(m.k), max(m.j)"};
        return std::string(kInner[pick(3)]) + " " + kOuter[pick(4)] + " RETURN c, " + kAggs[pick(4)];
    }
    return std::string("MATCH ") + kStarts[pick(3)] + kHops[pick(std::size(kHops))] + kTargets[pick(3)] +
           kWhere[pick(4)] + " RETURN DISTINCT " + kItems[pick(4)];
}

TEST(OptimizerProjectionRewrite, RandomQueriesAgreeWithTheOptimizerOnAndOff) {
    const query_diff::PlanTransform optimize = [](Plan p, GraphView& g, const IndexCatalog& c) {
        return optimize_plan(std::move(p), g, c);
    };
    int distinct_expands = 0;
    int splits = 0;
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        Graph g;
        query_diff::build_random_graph(g, seed, 4 + static_cast<int>(seed % 9), static_cast<int>(seed * 5 % 23));
        // Seeded per graph, so a seed's queries do not depend on how many were drawn for earlier
        // seeds.
        std::mt19937_64 rng(seed * 7919);
        // Trails, walks and paths without a repeated node by turns.
        const auto mode = static_cast<std::uint8_t>(seed % 3);
        set_query_path_mode(mode);
        // The skip below hits only the hop -[:T*2..]->: a bound such as *..3 has a digit before
        // the bracket and still runs as a walk. The query is drawn before the skip, so later draws
        // stay the same.
        for (int i = 0; i < 30; ++i) {
            std::string q = rewrite_query(rng);
            // The mode is the pattern's own: written into every MATCH of the statement.
            if (mode != 0) {
                const std::string with_mode = mode == 1 ? "MATCH WALK (" : "MATCH ACYCLIC (";
                // 7 is the length of the searched text. Aggregation queries hold two MATCH
                // clauses, so in mode 1 both (n) and (m) get WALK. The search resumes after the
                // inserted text.
                for (auto at = q.find("MATCH ("); at != std::string::npos; at = q.find("MATCH (", at + with_mode.size()))
                    q.replace(at, 7, with_mode);
            }
            // Walks without a maximum never end.
            if (mode == 1 && q.find("..]") != std::string::npos) continue;
            const auto plain = query_diff::run_query(q, g);
            const auto optimized = query_diff::run_query(q, g, optimize);
            EXPECT_TRUE(query_diff::compare_runs(plain, optimized)) << "seed " << seed << ": " << q;
            auto parsed = parse_query(q);
            ASSERT_TRUE(parsed);
            auto planned = plan_statement(*parsed, IndexCatalog());
            ASSERT_TRUE(planned);
            const std::string dump = plan_dump(optimize_plan(std::move(*planned), g, IndexCatalog()));
            if (dump.find("DistinctExpand") != std::string::npos) ++distinct_expands;
            // The split adds this column name itself and no generated query contains it, so
            // finding it means the rule fired.
            if (dump.find("__product_rows") != std::string::npos) ++splits;
        }
    }
    // The last seed leaves mode 20 % 3 = 2, which could otherwise carry over into later tests.
    set_query_path_mode(0);
    // Floors again, out of at most 20 * 30 = 600 queries less the skipped walks, one for each
    // rewrite so that neither can stop firing unnoticed.
    EXPECT_GT(distinct_expands, 50);
    EXPECT_GT(splits, 30);
}

}  // namespace
}  // namespace pelmanor

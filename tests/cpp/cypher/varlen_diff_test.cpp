// Differential tests on random graphs: variable-length expansion against chains of single hops, the
// shortest-path searches against a plain enumeration of every path within a hop limit, and the expansion
// fused with its filters against the filters stacked over the plain expansion.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "cypher/exec/build_operator.h"
#include "cypher/exec/drain.h"
#include "cypher/exec/query_context.h"
#include "cypher/operators/expand.h"
#include "cypher/operators/filter.h"
#include "cypher/operators/shortest_path_search.h"
#include "cypher/operators/var_length.h"
#include "cypher/optimizer/plan_inspection.h"
#include "query_diff_util.h"
#include "varlen_test_util.h"

namespace pelmanor {
namespace {

using namespace varlen_test;

// Computes the same answer in two ways on seeded random graphs and requires equality, so a failure
// can be replayed from the seed in its message. The first test compares query texts. The second
// uses paths_by_length as the reference for the shortest-path searches, and the third compares
// operator trees through drained, which turns rows or an error into text. The last two also count
// what they compared, so they cannot pass on empty results alone.
TEST(VarlenDiff, VariableLengthAnswersAsChainsOfSingleHops) {
    // The chains never reuse a relationship, so the variable-length form has to run in the mode
    // that forbids reuse too.
    set_query_path_mode(0);
    struct Pair {
        const char* varlen;
        const char* chain;
    };
    // Relationship uniqueness holds within one pattern in both forms, so the row multisets must agree.
    const Pair pairs[] = {
        {"MATCH (a)-[r*1..1]->(b) RETURN a, r[0], b", "MATCH (a)-[x]->(b) RETURN a, x, b"},
        {"MATCH (a)-[r:T*2..2]-(b) RETURN a, r[0], r[1], b", "MATCH (a)-[x:T]-()-[y:T]-(b) RETURN a, x, y, b"},
        {"MATCH (a:A)<-[r*3..3]-(b) RETURN a, r[0], r[1], r[2], b",
         "MATCH (a:A)<-[x]-()<-[y]-()<-[z]-(b) RETURN a, x, y, z, b"},
        {"MATCH (a)-[r:T|U*2..2 {w: 1}]->(b) RETURN a, r[0], r[1], b",
         "MATCH (a)-[x:T|U {w: 1}]->()-[y:T|U {w: 1}]->(b) RETURN a, x, y, b"},
        {"MATCH (a)-[r:U*0..1]->(b) WHERE r = [] RETURN a, b", "MATCH (a) RETURN a, a AS b"},
    };
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
        Graph g;
        query_diff::build_random_graph(g, seed, 12, 30);
        for (const Pair& p : pairs) {
            // In the last pair, r = [] keeps only the zero-hop match, where b is a itself, hence
            // the plain node scan as its partner.
            const Strings a = query(p.varlen, g);
            EXPECT_EQ(a, query(p.chain, g)) << "seed " << seed << ": " << p.varlen;
            // Two identical error texts would satisfy the comparison above, so a first row that
            // starts with "error" is refused here.
            if (!a.empty()) {
                EXPECT_EQ(a.front().rfind("error", 0), std::string::npos) << a.front();
            }
        }
    }
}

// Every path from start within `max_hops` under the path mode, by the depth-first search, grouped by
// length.
std::map<std::size_t, std::vector<EdgePath>> paths_by_length(const GraphView& g, NodeId start, NodeId end,
                                                             Direction dir, std::uint8_t mode, std::uint32_t max_hops) {
    std::map<std::size_t, std::vector<EdgePath>> out;
    // The minimum of one hop keeps the empty path out of the result.
    auto spec = var_length_spec(dir, 1, max_hops, mode);
    EXPECT_TRUE(spec.has_value());
    VarLengthSearch search(g, start, {}, *spec, {});
    for (;;) {
        auto found = search.advance();
        EXPECT_TRUE(found.has_value());
        if (!found || !*found) break;
        // The search yields paths to every reachable node. One that ends elsewhere is skipped
        // without stopping, since later paths may still reach the wanted end.
        if (search.end() != end) continue;
        EdgePath p;
        for (const AdjacentEdgeRecord& r : search.path()) p.push_back(r.edge);
        out[p.size()].push_back(std::move(p));
    }
    // Callers run binary searches on these groups and compare them whole, so both uses depend on
    // this order.
    for (auto& [len, ps] : out) std::sort(ps.begin(), ps.end());
    return out;
}

// Takes a copy, so results can be compared without regard to the order a search found them in.
std::vector<EdgePath> sorted_paths(std::vector<EdgePath> ps) {
    std::sort(ps.begin(), ps.end());
    return ps;
}

TEST(VarlenDiff, ShortestPathSearchesAgreeWithPathEnumeration) {
    // The enumeration and the searches must share this limit; otherwise one side could hold paths
    // the other never looks for.
    constexpr std::uint32_t kMax = 5;
    int compared = 0;
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        Graph g;
        query_diff::build_random_graph(g, seed, 9, 16);
        for (Direction dir : {Direction::Outgoing, Direction::Both}) {
            const SearchStepSource src(g, dir, std::nullopt, {});
            for (NodeId s = 0; s < 9; ++s) {
                for (NodeId e = 0; e < 9; ++e) {
                    if (s == e) continue;
                    const auto trails = paths_by_length(g, s, e, dir, 0, kMax);
                    const auto simple = paths_by_length(g, s, e, dir, 2, kMax);
                    const std::string where = "seed " + std::to_string(seed) + " " + std::to_string(s) + "->" +
                                              std::to_string(e) + (dir == Direction::Both ? " both" : "");

                    auto one = shortest_path_bidirectional(src, s, e, kMax);
                    ASSERT_TRUE(one.has_value());
                    auto all = all_shortest_paths(src, s, e, 1, kMax);
                    ASSERT_TRUE(all.has_value());
                    // No path is a success with an empty answer, not an error, which is why the
                    // outer results were asserted first.
                    if (trails.empty()) {
                        EXPECT_FALSE(one->has_value()) << where;
                        EXPECT_TRUE(all->empty()) << where;
                        continue;
                    }
                    ++compared;
                    // The map is ordered by length, so its first group holds the shortest trails.
                    const auto& shortest = trails.begin()->second;
                    ASSERT_TRUE(one->has_value()) << where;
                    // When several paths tie for shortest, the search may return whichever it
                    // likes, so membership is tested and not one particular path.
                    EXPECT_TRUE(std::binary_search(shortest.begin(), shortest.end(), **one)) << where;
                    EXPECT_EQ(sorted_paths(*all), shortest) << where;

                    // The k shortest simple paths have the k smallest lengths of the simple paths.
                    auto k = k_shortest_paths(src, s, e, 4, 1, kMax);
                    ASSERT_TRUE(k.has_value());
                    // With three simple paths of length 2 and two of length 3, this becomes 2, 2,
                    // 2, 3; with fewer than four paths it is simply shorter.
                    std::vector<std::size_t> want;
                    for (const auto& [len, ps] : simple)
                        for (std::size_t i = 0; i < ps.size() && want.size() < 4; ++i) want.push_back(len);
                    std::vector<std::size_t> got;
                    // Ties leave the choice of paths open, so lengths are compared in the order
                    // returned and the paths themselves only for membership.
                    for (const EdgePath& p : *k) {
                        got.push_back(p.size());
                        EXPECT_TRUE(std::binary_search(simple.at(p.size()).begin(), simple.at(p.size()).end(), p))
                            << where;
                    }
                    EXPECT_EQ(got, want) << where;

                    // Two groups: every trail of the two smallest lengths.
                    auto groups = shortest_path_groups(src, s, e, 2, 1, kMax);
                    ASSERT_TRUE(groups.has_value());
                    std::vector<EdgePath> expected;
                    // Groups follow the lengths that occur, not consecutive numbers: trails of
                    // lengths 2, 4 and 5 give the groups 2 and 4. Joining two sorted groups does
                    // not give a sorted list, hence the sort before comparing.
                    auto it = trails.begin();
                    for (int i = 0; i < 2 && it != trails.end(); ++i, ++it)
                        expected.insert(expected.end(), it->second.begin(), it->second.end());
                    EXPECT_EQ(sorted_paths(*groups), sorted_paths(expected)) << where;
                }
            }
        }
    }
    EXPECT_GT(compared, 100);
}

// The rows as display texts in order, or the error text.
Strings drained(Operator& op, GraphView& g, const Frame& frame) {
    // A failure yields a single error line and no rows, so two operators agree only if they fail
    // with the same text.
    auto rows = drain_operator(op, g, frame);
    if (!rows) return {"error: " + rows.error().to_string()};
    Strings out;
    for (const Row& row : *rows) {
        std::string line;
        for (const Slot& s : row.slots()) line += display_value(slot_to_value(s)) + " | ";
        out.push_back(std::move(line));
    }
    return out;
}

TEST(VarlenDiff, FusedFilteredExpansionAnswersAsFiltersOverTheExpansion) {
    struct Shape {
        Direction direction;
        std::vector<std::string> types;
        const char* inner;  // the filter right above the expansion; empty for none
        const char* top;
    };
    const Shape shapes[] = {
        {Direction::Outgoing, {}, "", "b:A"},
        {Direction::Both, {"T"}, "", "r.w = 1 AND b.k > a.k"},
        {Direction::Incoming, {"U", "T"}, "b:B", "r.w IN ['x'] OR b.j IS NULL"},
        {Direction::Outgoing, {}, "NOT r.w IN ['x']", "b.k + 1 > 0"},  // errors on string k
        {Direction::Both, {}, "b.k > 0", "b.k / (b.k - 1) > 0"},        // division by zero
        {Direction::Outgoing, {"Nope"}, "", "true"},
        // Leading label tests are answered first; what follows them still fails where it would.
        {Direction::Both, {}, "b:A AND b:B AND b.k / 0 > 1", "a:B"},
        {Direction::Outgoing, {}, "b:Nope AND b.k / 0 > 1", "true"},
        {Direction::Incoming, {}, "b:A AND (b.j IS NULL OR b:B)", "b:A"},
    };
    using namespace exec_test;
    int rows = 0;
    int errors = 0;
    for (std::uint64_t seed = 1; seed <= 15; ++seed) {
        Graph g;
        query_diff::build_random_graph(g, seed, 14, 40);
        for (const Shape& sh : shapes) {
            Plan plan = expand(scan("a"), sh.direction, "a", "r", "b", sh.types);
            // An empty inner text adds no filter, which leaves the top filter directly on the
            // expansion.
            if (*sh.inner) plan = filter(std::move(plan), sh.inner);
            plan = filter(std::move(plan), sh.top);
            Frame frame;
            collect_plan_variables(plan, frame);
            OperatorPtr fused = build_operator(plan);

            // The dereferences here rely on the shape built above: a filter, perhaps a second
            // filter, then the expansion.
            const auto& top = *plan.as<Plan::Filter>();
            const Plan* below = &*top.input;
            const Expr* inner = nullptr;
            if (const auto* f = below->as<Plan::Filter>()) {
                inner = &f->predicate;
                below = &*f->input;
            }
            const auto& e = *below->as<Plan::Expand>();
            // The unfused tree is put together by hand from the same plan nodes. The inner filter
            // has to go on first: it removes rows before the top predicate sees them, and so
            // decides whether that predicate can fail.
            OperatorPtr plain = std::make_unique<ExpandOp>(build_operator(*e.input), e);
            if (inner) plain = std::make_unique<FilterOp>(std::move(plain), *inner);
            plain = std::make_unique<FilterOp>(std::move(plain), top.predicate);

            const Strings got = drained(*fused, g, frame);
            // Rows are compared unsorted, so the fused operator must also keep their order.
            EXPECT_EQ(got, drained(*plain, g, frame)) << "seed " << seed << ": " << sh.inner << " / " << sh.top;
            // Counts runs, not rows: a run adds one to errors or to rows, and an empty result adds
            // to neither.
            if (!got.empty()) (got.front().rfind("error", 0) == 0 ? errors : rows) += 1;
        }
    }
    // Both accepted rows and evaluation errors were compared.
    EXPECT_GT(rows, 20);
    EXPECT_GT(errors, 5);
}

}  // namespace
}  // namespace pelmanor
